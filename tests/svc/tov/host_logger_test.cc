// A host that hands its logger in with "internal.logm" gets no line from the
// library, through a whole lifecycle in which neither of the service's ports
// can be opened (the case that once wrote warnings through it).
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "common/log_manager.h"
#include "common/platform/shared_memory.h"
#include "support/loopback_socket.h"
#include "svc/tov/config.h"
#include "svc/tov/service_messages.h"
#include "svc/tov/tov.h"

namespace qz::svc::tov {
namespace {

using common::Log_Manager;

// Keeps every line it is asked to write, whatever its level mask says.
class Host_Logger : public Log_Manager {
 public:
  // Formats into a fixed 1024-byte buffer, so vsnprintf cuts longer lines. The level prefix, for
  // example "2: text", records which level reached the host. The lock lets lines() be read while
  // another thread writes.
  int32_t write_log(int32_t level, const char* format, ...) override {
    char line[1024];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(line, sizeof line, format, arguments);
    va_end(arguments);
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back(std::to_string(level) + ": " + line);
    return 0;
  }
  // Returns a copy taken under the lock, so the caller compares a snapshot rather than the live
  // vector.
  std::vector<std::string> lines() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

using test::net::Port_Holder;

// Delivers a message straight to the module's callback, as a host would, with no in or out blocks.
// For internal.logm, arg carries the logger's address.
int32_t send(const char* name, intptr_t arg = 0) {
  return message_callback(name, nullptr, nullptr, arg, 0);
}

TEST(Host_Logger, NothingReachesTheHostsLoggerFromInitToFini) {
  // Port 0 lets the system pick a free port. Holding both ports keeps the service from binding
  // either of its configured ports, which is the case under test.
  Port_Holder tcp(0, SOCK_STREAM);
  Port_Holder udp(0, SOCK_DGRAM);
  ASSERT_TRUE(tcp.held());
  ASSERT_TRUE(udp.held());

  Peer_Block::Options options;
  options.name = "tov-host-logger-test-" + std::to_string(getpid());
  options.settings_file = "/nonexistent/settings.reg";
  Tov::link().reset(new Tov(options), true);
  Log_Manager* own = Log_Manager::instance();
  Host_Logger logger;
  // With memory output and an all-ones level mask, any line at any level would appear both in
  // lines_ and in memory_text.
  logger.set_outputs(common::k_log_memory);
  logger.set_level_mask(0xFFFFFFFF);
  ASSERT_EQ(send("internal.logm", reinterpret_cast<intptr_t>(&logger)), 0);

  ASSERT_EQ(send("internal.init"), 0);
  EXPECT_EQ(Tov::instance()->service_network().log().get(), &logger) << "the host's logger is in";
  // The ports are changed after internal.init and before internal.start, so start tries exactly
  // the ports this test holds.
  common::nal::Nal_Config& config = Config::instance()->nal_config();
  config.tcp_host = "127.0.0.1";
  config.udp_host = "127.0.0.1";
  config.tcp_port = tcp.port();
  config.udp_port = udp.port();
  config.port_retry = 0;
  EXPECT_EQ(send("internal.start"), 0);
  // Start still reports success and the state becomes running even though neither port opened. An
  // acceptor port of 0 shows that nothing was bound.
  EXPECT_EQ(Tov::instance()->get_state(), common::k_state_running);
  EXPECT_EQ(Tov::instance()->service_network().acceptor()->local_address().port, 0)
      << "the held TCP port stays ours";
  EXPECT_EQ(send("internal.pulse"), 0);
  EXPECT_EQ(send("internal.stop"), 0);
  EXPECT_EQ(send("internal.fini"), 0);

  EXPECT_EQ(logger.lines(), std::vector<std::string>());
  EXPECT_EQ(logger.memory_text(), "");
  // Restores both singletons and removes the per-process shared memory, so later tests see neither
  // this service nor the host's logger.
  Tov::link().reset(nullptr, false);
  Log_Manager::link().reset(own, false);
  common::platform::Shared_Memory::remove(options.name);
}

}  // namespace
}  // namespace qz::svc::tov
