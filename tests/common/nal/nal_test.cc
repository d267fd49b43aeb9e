// The network module: its lifecycle rules, the blocking-mode rule, opening
// ports (retry, nothing to open), serving TCP and UDP on a started pool,
// the registry switch and the status text.
#include "common/nal/nal.h"

#include <gtest/gtest.h>

#include "common/nal/nal_test_support.h"
#include "common/nal/tcp_handler.h"

namespace qz::common::nal {
namespace {

using Handler_Ptr = Handler_Base::Handler_Ptr;
using test::Counter;
using test::wait_until;

// Returns a data callback that claims every byte it is handed and writes the same bytes straight
// back with send_now. A nonzero result from send_now turns into k_data_failed, so a failed echo is
// reported to the handler rather than ignored.
Handler_Base::Data_Callback echo() {
  return [](const Handler_Ptr& handler, const Inet_Addr&, const char* bytes, int32_t length,
            int32_t, int32_t& consumed) {
    consumed = length;
    return handler->send_now(bytes, length, Inet_Addr()) == 0 ? k_data_more : k_data_failed;
  };
}

// Each test links its own config, log and four-worker pool into nal_ without handing over
// ownership. The members are declared so that nal_ is destroyed first, before the config, log and
// pool it borrows.
class Nal_Test : public ::testing::Test {
 protected:
  Nal_Test() {
    // Both ports start at zero, so nothing is opened unless a test sets a port.
    // BothPortsZeroRunsWithNothingOpen depends on this.
    config_.tcp_port = 0;
    config_.udp_port = 0;
    // The baseline is taken before anything is started, so the TearDown check counts only the
    // handlers this test created.
    baseline_ = Tcp_Handler::live_count();
  }

  // Stops the network first and waits for the handler count to fall back to the baseline before
  // fini. Tests that already stopped go through this again; a second stop_network returns 0, as
  // ServesTcpAndUdpUntilStopped checks.
  void TearDown() override {
    nal_.stop_network();
    EXPECT_TRUE(wait_until([&] { return Tcp_Handler::live_count() == baseline_; }));
    nal_.fini();
  }

  // Links the required parts and initialises.
  int32_t init(Nal& nal) {
    // Passing false links each part without ownership; the first test checks this with owned() and
    // sees every link emptied by fini.
    nal.config().reset(&config_, false);
    nal.log().reset(&log_, false);
    nal.mpm().reset(&pool_.pool(), false);
    return nal.init(0, 0);
  }

  // Four workers on one I/O service; the last line of the expected status text in
  // BothPortsZeroRunsWithNothingOpen shows this shape.
  test::Running_Pool pool_{4};
  Nal_Config config_;
  Log_Manager log_;
  Nal nal_;
  int64_t baseline_ = 0;
};

TEST_F(Nal_Test, InitNeedsConfigLogAndPool) {
  // Nothing is linked yet, so init fails but leaves the state at initialising, not uninitialised.
  EXPECT_EQ(nal_.init(0, 0), -1);
  EXPECT_EQ(nal_.get_state(), k_state_initialising);
  EXPECT_STREQ(nal_.get_name(), "Nal");
  // Stuck until fini: the state is no longer uninitialised.
  EXPECT_EQ(init(nal_), -1);
  EXPECT_EQ(nal_.fini(), -1);

  // A second module of its own, named before init; the name it reports afterwards is the one set
  // here.
  Nal named;
  named.set_name("tov-nal");
  ASSERT_EQ(init(named), 0);
  EXPECT_STREQ(named.get_name(), "tov-nal");
  EXPECT_EQ(named.get_state(), k_state_initialised);
  // A successful init creates and owns the UDP endpoint, the acceptor and the registry, while the
  // TCP and UDP pools default to the borrowed main pool.
  EXPECT_TRUE(named.udp().owned());
  EXPECT_TRUE(named.acceptor().owned());
  EXPECT_TRUE(named.registry().owned());
  EXPECT_EQ(named.tcp_mpm().get(), &pool_.pool());
  EXPECT_EQ(named.udp_mpm().get(), &pool_.pool());
  EXPECT_FALSE(named.tcp_mpm().owned());
  EXPECT_EQ(named.init(0, 0), -1);
  // Stopping a module that was never started still returns 0, which lets fini go ahead.
  EXPECT_EQ(named.stop_network(), 0);
  EXPECT_EQ(named.fini(), 0);
  EXPECT_EQ(named.get_state(), k_state_uninitialised);
  EXPECT_FALSE(named.config());
  EXPECT_FALSE(named.registry());
  EXPECT_FALSE(named.mpm());
  EXPECT_FALSE(named.tcp_mpm());
}

// Every row's expected flags match the rule in the test name, with threads divided by services in
// whole numbers. For example, 4 threads on 2 services gives 2 and keeps both bits, while 3 on 2
// gives 1 and clears them.
TEST_F(Nal_Test, BlockingModesNeedMoreThanOneThreadPerService) {
  static const struct {
    int32_t min_thread;
    int32_t max_ios;
    uint32_t want_flags;
  } k_cases[] = {
      {4, 1, 3}, {1, 1, 0}, {4, 2, 3}, {4, 4, 0}, {3, 2, 0}, {2, 0, 3}, {0, 3, 0},
  };
  for (const auto& c : k_cases) {
    Mpm pool;
    ASSERT_EQ(pool.configure(c.min_thread, c.min_thread, c.max_ios, "shape"), 0);
    Nal_Config config;
    // init rewrites config.flags in place, so the expectation reads the decision back from the
    // config itself.
    config.flags = 3;
    Nal nal;
    nal.config().reset(&config, false);
    nal.log().reset(&log_, false);
    nal.mpm().reset(&pool, false);
    ASSERT_EQ(nal.init(0, 0), 0);
    EXPECT_EQ(config.flags, c.want_flags) << c.min_thread << "/" << c.max_ios;
  }

  // Pools of their own for each side are not judged by this rule.
  Mpm main_pool;
  Mpm tcp_pool;
  Mpm udp_pool;
  main_pool.configure(1, 1, 1, "main");
  tcp_pool.configure(1, 1, 1, "tcp");
  udp_pool.configure(1, 1, 1, "udp");
  Nal_Config config;
  config.flags = 3;
  Nal nal;
  nal.config().reset(&config, false);
  nal.log().reset(&log_, false);
  nal.mpm().reset(&main_pool, false);
  nal.tcp_mpm().reset(&tcp_pool, false);
  nal.udp_mpm().reset(&udp_pool, false);
  ASSERT_EQ(nal.init(0, 0), 0);
  EXPECT_EQ(config.flags, 3u);
}

// With both ports at zero, start succeeds with nothing open, and a second start on a running
// module also returns 0.
TEST_F(Nal_Test, BothPortsZeroRunsWithNothingOpen) {
  ASSERT_EQ(init(nal_), 0);
  ASSERT_EQ(nal_.start(), 0);
  EXPECT_EQ(nal_.get_state(), k_state_running);
  EXPECT_EQ(nal_.start(), 0);
  EXPECT_EQ(nal_.acceptor()->state(), k_acceptor_closed);
  EXPECT_EQ(nal_.udp()->state(), k_handler_closed);
  EXPECT_EQ(nal_.registry()->max_conns(), 10000);
  EXPECT_EQ(nal_.registry()->max_alive(), 12000);
  // The whole status text is compared, so any change in wording, spacing or default limits in
  // status_text breaks this test.
  EXPECT_EQ(nal_.status_text(0),
            " Current = 0\n"
            " Total Regis = 0 Total Unreg = 0 Total Kickoff= 0 Total Refused= 0\n"
            " Total Created= 0 Total Destroy= 0 Current Alive= 0"
            " destroyed without pakcet recieved = 0\n"
            " Total REG ACTIVE= 0 Total CREATE ACTIVE= 0  0%\n"
            " UDP Acceptor [ 0.0.0.0:0 ] \n"
            " TCP Acceptor [ 0.0.0.0:0 ] \n"
            " MPM [ min-thread = 4, max-thread = 4, max-ios = 1 ]\n"
            " Write Bound= 1048576 Overflow Closed= 0 Datagrams Dropped= 0\n");
}

// The holder keeps the configured port bound. With retry on, the acceptor moves to a later port
// within ten and writes that port back into config_.tcp_port. For example, if 40000 is held, any
// port from 40001 to 40010 passes.
TEST_F(Nal_Test, TcpPortInUseWithRetryMovesToTheNextPortAndRecordsIt) {
  test::Port_Holder taken;
  config_.tcp_port = taken.port();
  config_.port_retry = 1;
  ASSERT_EQ(init(nal_), 0);
  ASSERT_EQ(nal_.start(), 0);
  EXPECT_EQ(nal_.acceptor()->state(), k_acceptor_listening);
  EXPECT_GT(config_.tcp_port, taken.port());
  EXPECT_LE(config_.tcp_port, taken.port() + 10);
  EXPECT_EQ(nal_.acceptor()->local_address().port, config_.tcp_port);
  const test::Socket client = test::connect_to(config_.tcp_port);
  EXPECT_TRUE(test::net::valid(client));
  test::net::close(client);
}

// Without retry the listener stays closed, yet start still returns 0 and the module runs; the
// configured port is left unchanged.
TEST_F(Nal_Test, TcpPortInUseWithoutRetryStaysClosedAndStillRuns) {
  test::Port_Holder taken;
  config_.tcp_port = taken.port();
  ASSERT_EQ(init(nal_), 0);
  ASSERT_EQ(nal_.start(), 0);
  EXPECT_EQ(nal_.get_state(), k_state_running);
  EXPECT_EQ(nal_.acceptor()->state(), k_acceptor_closed);
  EXPECT_EQ(config_.tcp_port, taken.port());
}

TEST_F(Nal_Test, WebPortsThatCannotBeHadFallBackToTheConfiguredPort) {
  // Taken here, or by someone else, or not ours to bind: unusable either way.
  test::Port_Holder web(80);
  test::Port_Holder web_alt(8080);
  config_.try_web_ports = 1;
  // A holder that is released at once yields a port that was free a moment ago. Retry covers the
  // chance that someone else takes it in between.
  config_.tcp_port = test::Port_Holder().port();
  config_.port_retry = 1;
  const uint16_t configured = config_.tcp_port;
  ASSERT_EQ(init(nal_), 0);
  ASSERT_EQ(nal_.start(), 0);
  EXPECT_EQ(nal_.acceptor()->state(), k_acceptor_listening);
  const uint16_t port = nal_.acceptor()->local_address().port;
  EXPECT_NE(port, 80);
  EXPECT_NE(port, 8080);
  // The fallback may itself have moved forward by retry, so only "not below the configured port"
  // is checked, together with the port recorded in the config.
  EXPECT_GE(port, configured);
  EXPECT_EQ(port, config_.tcp_port);
}

TEST_F(Nal_Test, ServesTcpAndUdpUntilStopped) {
  // UDP echoes through the endpoint's own callback, while TCP echoes through the registry default.
  config_.udp_port = test::free_port(SOCK_DGRAM);
  config_.port_retry = 1;
  config_.tcp_port = test::Port_Holder().port();
  ASSERT_EQ(init(nal_), 0);
  nal_.registry()->set_default_on_data(echo());
  Counter unregistered;
  nal_.registry()->add_unregister_observer([&](const Handler_Ptr&) { unregistered.add(); });
  // This raw pointer is owned by nal_ and stays valid while the module runs, which is the only
  // time the callback is used.
  Udp_Handler* udp = nal_.udp().get();
  udp->set_on_data([udp](const Handler_Ptr&, const Inet_Addr& peer, const char* bytes,
                         int32_t length, int32_t, int32_t& consumed) {
    consumed = length;
    udp->send(std::make_shared<test::Test_Packet>(std::string(bytes, length)), peer, true);
    return k_data_more;
  });
  ASSERT_EQ(nal_.start(), 0);
  const uint16_t tcp_port = nal_.acceptor()->local_address().port;
  const uint16_t udp_port = udp->local_address().port;
  // A nonzero port shows that the UDP endpoint really bound.
  ASSERT_NE(udp_port, 0);

  const test::Socket client = test::connect_to(tcp_port);
  ASSERT_TRUE(test::send_all(client, "tcp"));
  EXPECT_EQ(test::recv_bytes(client, 3), "tcp");
  test::Udp_Peer peer;
  ASSERT_TRUE(peer.send_to(udp_port, "udp"));
  std::string datagram;
  ASSERT_TRUE(peer.receive(datagram));
  EXPECT_EQ(datagram, "udp");

  // The client's ephemeral port is unknown, so the verbose output is searched piece by piece
  // rather than compared whole.
  const std::string status = nal_.status_text(4);
  EXPECT_NE(status.find(" Current = 1\n"), std::string::npos) << status;
  EXPECT_NE(status.find("\tTCP  PASSIVE STATE_CONNECTED 127.0.0.1:"), std::string::npos);
  EXPECT_NE(status.find(" UDP Acceptor [ 127.0.0.1:" + std::to_string(udp_port) +
                        " ]  write queue = 0\n"),
            std::string::npos)
      << status;
  EXPECT_NE(status.find(" TCP Acceptor [ 127.0.0.1:" + std::to_string(tcp_port) + " ] \n"),
            std::string::npos);

  // Stop closes the listener, the endpoint and the open connection.
  ASSERT_EQ(nal_.stop_network(), 0);
  EXPECT_EQ(nal_.get_state(), k_state_stopped);
  EXPECT_NE(test::wait_peer_end(client), test::Peer_End::timeout);
  EXPECT_FALSE(test::net::valid(test::connect_to(tcp_port)));
  EXPECT_EQ(udp->state(), k_handler_closed);
  EXPECT_EQ(nal_.registry()->size(), 0u);
  EXPECT_EQ(nal_.stop_network(), 0);
  test::net::close(client);
  EXPECT_TRUE(wait_until([&] { return Tcp_Handler::live_count() == baseline_; }));
  EXPECT_EQ(nal_.fini(), 0);
}

// With the registry off, connections are still served but never kept. The size and the register
// counters therefore stay at zero.
TEST_F(Nal_Test, RegistryDisabledServesWithoutKeepingConnections) {
  config_.tcp_port = test::Port_Holder().port();
  config_.port_retry = 1;
  config_.registry_enabled = 0;
  ASSERT_EQ(init(nal_), 0);
  nal_.registry()->set_default_on_data(echo());
  ASSERT_EQ(nal_.start(), 0);
  EXPECT_TRUE(nal_.registry()->registry_off());
  const test::Socket talker = test::connect_to(config_.tcp_port);
  ASSERT_TRUE(test::send_all(talker, "hi"));
  EXPECT_EQ(test::recv_bytes(talker, 2), "hi");
  EXPECT_EQ(nal_.registry()->size(), 0u);
  const test::Socket silent = test::connect_to(config_.tcp_port);
  test::net::close(silent);
  test::net::close(talker);
  // Both gone; one more handler waits for the next connection. The silent
  // one may not even be accepted yet when the talker's handler is gone, so
  // wait for its count too.
  ASSERT_TRUE(wait_until([&] {
    return Tcp_Handler::live_count() == baseline_ + 1 &&
           nal_.registry()->counters().destroyed_without_packet == 1;
  }));
  const Connection_Manager::Counters c = nal_.registry()->counters();
  EXPECT_EQ(c.registered, 0u);
  EXPECT_EQ(c.unregistered, 0u);
  EXPECT_EQ(c.destroyed_without_packet, 1u);
}

// The second module borrows nal_'s registry instead of creating one, so connections to either port
// are kept together and the registry's size counts both.
TEST_F(Nal_Test, TwoModulesShareOneRegistry) {
  config_.tcp_port = test::Port_Holder().port();
  config_.port_retry = 1;
  ASSERT_EQ(init(nal_), 0);
  nal_.registry()->set_default_on_data(echo());
  Nal_Config second_config;
  second_config.tcp_port = test::Port_Holder().port();
  second_config.udp_port = 0;
  second_config.port_retry = 1;
  Nal second;
  second.set_name("nal-sec");
  second.config().reset(&second_config, false);
  second.log().reset(&log_, false);
  second.mpm().reset(&pool_.pool(), false);
  // The registry is linked before init, so init uses this one and does not make its own.
  second.registry().reset(nal_.registry().get(), false);
  ASSERT_EQ(second.init(0, 0), 0);
  ASSERT_EQ(nal_.start(), 0);
  ASSERT_EQ(second.start(), 0);

  const test::Socket a = test::connect_to(config_.tcp_port);
  const test::Socket b = test::connect_to(second_config.tcp_port);
  ASSERT_TRUE(test::send_all(a, "a"));
  ASSERT_TRUE(test::send_all(b, "b"));
  EXPECT_EQ(test::recv_bytes(a, 1), "a");
  EXPECT_EQ(test::recv_bytes(b, 1), "b");
  EXPECT_EQ(nal_.registry()->size(), 2u);

  // The first to stop closes every connection of the shared registry.
  ASSERT_EQ(second.stop_network(), 0);
  EXPECT_NE(test::wait_peer_end(a), test::Peer_End::timeout);
  EXPECT_NE(test::wait_peer_end(b), test::Peer_End::timeout);
  ASSERT_EQ(second.fini(), 0);
  EXPECT_TRUE(nal_.registry());  // borrowed by the second: left alone
  test::net::close(a);
  test::net::close(b);
}

}  // namespace
}  // namespace qz::common::nal
