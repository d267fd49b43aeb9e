/*
 * Tests the Tov service's life cycle. start publishes the TCP and UDP ports, a timestamp and the
 * acceleration method into the shared peer block. pulse refreshes the timestamp only while the
 * service is running. init, stop and fini move it through the common states and refuse some
 * repeats. other_view opens the block by the fixture's name, as another process would, to check
 * what was written. Further tests cover how the debug level sets the registry's verbosity, and
 * calls on a Tov that was never initialised.
 */
#include "svc/tov/tov.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <string>
#include <thread>

#include "common/memory_block.h"
#include "svc/tov/config.h"
#include "svc/tov/service_fixture.h"

namespace qz::svc::tov {
namespace {

using test::Client;

class Tov_Lifecycle_Test : public test::Service_Test {
 protected:
  // A view of the service's block of our own, as another process has it.
  Peer_Block other_view() {
    Peer_Block::Options options;
    options.name = block_name_;
    options.settings_file = "/nonexistent/settings.reg";
    return Peer_Block(options);
  }
};

TEST_F(Tov_Lifecycle_Test, StartPublishesPortsHeartbeatAndMethod) {
  EXPECT_EQ(tov_->get_state(), common::k_state_running);
  // A second start on a running service returns 0.
  EXPECT_EQ(tov_->start(), 0) << "start while running";
  Peer_Block view = other_view();
  ASSERT_EQ(view.open(), 0) << "already seeded by the service";
  EXPECT_EQ(view.get(peer::k_kvd_port, 2), tcp_port_);
  EXPECT_EQ(view.get(peer::k_kvd_udp_port, 2), udp_port_);
  EXPECT_EQ(view.get(peer::k_acc_method, 4), 19u);
  const auto now = static_cast<uint64_t>(std::time(nullptr));
  // The timestamp must lie between five seconds before the test's now and now itself.
  EXPECT_LE(view.get(peer::k_kvd_timestamp, 8), now);
  EXPECT_GE(view.get(peer::k_kvd_timestamp, 8) + 5, now);

  // The timestamp is zeroed through the other view, so only a write by pulse can raise it again.
  view.put(peer::k_kvd_timestamp, 0, 8);
  EXPECT_EQ(tov_->pulse(), 0);
  EXPECT_GE(view.get(peer::k_kvd_timestamp, 8) + 5, now) << "the pulse refreshed it";

  ASSERT_EQ(tov_->stop(0), 0);
  EXPECT_EQ(tov_->get_state(), common::k_state_stopped);
  view.put(peer::k_kvd_timestamp, 0, 8);
  EXPECT_EQ(tov_->pulse(), 0);
  // After stop, pulse still returns 0 but no longer writes the heartbeat.
  EXPECT_EQ(view.get(peer::k_kvd_timestamp, 8), 0u) << "no heartbeat after stop";
  EXPECT_EQ(tov_->stop(0), 0) << "second stop";
  EXPECT_EQ(tov_->get_state(), common::k_state_stopped);
}

TEST_F(Tov_Lifecycle_Test, InitTwiceAndInitAfterAFullCycleFail) {
  EXPECT_EQ(tov_->init(0, 0), -1);
  EXPECT_EQ(tov_->get_state(), common::k_state_running);
  ASSERT_EQ(tov_->stop(0), 0);
  ASSERT_EQ(tov_->fini(), 0);
  EXPECT_EQ(tov_->get_state(), common::k_state_uninitialised);
  // The pool, stopped but not finalised, refuses to be configured again.
  EXPECT_EQ(tov_->init(0, 0), -1);
  EXPECT_EQ(tov_->get_state(), common::k_state_initialising);
}

TEST_F(Tov_Lifecycle_Test, DeferredStopRunsOnThePool) {
  // stop(1) returns at once, and the stop happens later on the pool. The state is polled for up to
  // 20 seconds.
  ASSERT_EQ(tov_->stop(1), 0);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (tov_->get_state() != common::k_state_stopped &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(tov_->get_state(), common::k_state_stopped);
}

TEST_F(Tov_Lifecycle_Test, ServiceAnswersWhateverHappensOnThePolicyPort) {
  // Port 843 may be ours, another test's or nobody's: the service port
  // answers in every case.
  Client client(tcp_port_);
  ASSERT_TRUE(client.send("GET /crossdomain.xml HTTP/1.1\r\n\r\n"));
  EXPECT_EQ(client.read_response().rfind("HTTP/1.1 200 OK", 0), 0u);
}

TEST(Tov, InitMarksTheRegistryVerboseAboveDebugLevelThree) {
  static const struct {
    const char* level;
    bool verbose;
  } k_cases[] = {{"1", false}, {"3", false}, {"4", true}, {"100", true}, {"-4", false}};
  Config* config = Config::instance();
  auto set_level = [config](const std::string& level) {
    const std::string text = "<cf><param name='tov-debug-level' value='" + level + "'/></cf>";
    common::Memory_Block block = common::borrowed_block(text.data(), text.size());
    ASSERT_EQ(config->load_buffer(&block, 1, 0), 0);
  };
  // The Config is process-wide, so its debug level is saved here and restored at the end.
  const std::string before = std::to_string(config->debug_level());
  for (const auto& c : k_cases) {
    set_level(c.level);
    Peer_Block::Options options;
    // Each case builds its own Tov on a block named after the process id, so it does not use the
    // fixture's block.
    options.name = "tov-verbose-" + std::to_string(getpid());
    options.settings_file = "/nonexistent/settings.reg";
    Tov tov(options);
    ASSERT_EQ(tov.init(0, 0), 0) << c.level;
    EXPECT_EQ(tov.service_network().registry()->verbose(), c.verbose) << c.level;
    EXPECT_EQ(tov.fini(), 0);
  }
  set_level(before);
}

TEST(Tov, StopAndFiniBeforeInitAreHarmless) {
  Peer_Block::Options options;
  options.name = "tov-unstarted-" + std::to_string(getpid());
  Tov tov(options);
  EXPECT_EQ(tov.stop(0), 0);
  EXPECT_EQ(tov.get_state(), common::k_state_uninitialised);
  EXPECT_EQ(tov.pulse(), 0);
  EXPECT_EQ(tov.fini(), 0);
  int not_a_connection = 0;
  // The address of a local int is used as an id that matches no connection. send and lock fail on
  // it, while unlock returns 0.
  const auto id = reinterpret_cast<intptr_t>(&not_a_connection);
  EXPECT_EQ(tov.send(nullptr, id, 1), -1);
  EXPECT_EQ(tov.lock_handler(id), -1);
  EXPECT_EQ(tov.unlock_handler(id), 0);
}

}  // namespace
}  // namespace qz::svc::tov
