// Clients that do not play along: one that never reads its answers, one that
// reads them slowly, datagram floods, and connections that never finish a
// request. Each runs the attack in miniature (shortened limits) against a
// network module on a small pool and checks that the offender is dealt with
// and that a well-behaved client is still served.
#include <gtest/gtest.h>

#include <string>

#include "common/nal/nal.h"
#include "common/nal/nal_test_support.h"
#include "common/nal/tcp_handler.h"

namespace qz::common::nal {
namespace {

using Handler_Ptr = Handler_Base::Handler_Ptr;
using test::Counter;
using test::wait_until;

// The process-wide write bound, shortened for one test.
class Write_Bound_Scope {
 public:
  explicit Write_Bound_Scope(size_t bytes) : saved_(Handler_Base::write_bound()) {
    Handler_Base::set_write_bound(bytes);
  }
  ~Write_Bound_Scope() { Handler_Base::set_write_bound(saved_); }

 private:
  size_t saved_;
};

// Byte i of a long answer: a pattern in which a lost, repeated or reordered
// piece shows.
char pattern(size_t i) { return static_cast<char>('a' + (i * 7 + i / 251) % 26); }
std::string pattern_bytes(size_t from, size_t count) {
  std::string bytes(count, '\0');
  for (size_t i = 0; i < count; ++i) bytes[i] = pattern(from + i);
  return bytes;
}

// A client socket whose receive window is small, so that what it does not
// read piles up on the server's side rather than in the kernel.
test::Socket connect_small_window(uint16_t port) {
  test::net::Connect_Options options;
  options.receive_window = 4096;
  return test::connect_to(port, options);
}

// Requests are lines. "E..." is echoed; "A..." is answered with 512 bytes per
// character (a never-reader's pipelined requests); "B" with a 3 MiB answer in
// three pieces, raw and packet, whose order must hold.
constexpr size_t k_big_answer = 3 * 1024 * 1024;

int32_t serve_lines(const Handler_Ptr& handler, const char* bytes, int32_t length,
                    int32_t& consumed) {
  const std::string text(bytes, static_cast<size_t>(length));
  const size_t end = text.find('\n');
  if (end == std::string::npos) return k_data_wait;  // an unfinished request
  consumed = static_cast<int32_t>(end + 1);
  const std::string line = text.substr(0, end + 1);
  if (line[0] == 'E') {
    return handler->send_now(line.data(), static_cast<int32_t>(line.size()), Inet_Addr()) == 0
               ? k_data_more
               : k_data_failed;
  }
  if (line[0] == 'A') {
    for (size_t i = 0; i + 1 < line.size(); ++i) {
      if (handler->send(std::make_shared<test::Test_Packet>(std::string(512, 'x')), Inet_Addr(),
                        true) < 0) {
        return k_data_failed;
      }
    }
    return k_data_more;
  }
  if (line[0] == 'B') {
    const size_t third = k_big_answer / 3;
    const std::string first = pattern_bytes(0, third);
    const std::string last = pattern_bytes(2 * third, k_big_answer - 2 * third);
    handler->send_now(first.data(), static_cast<int32_t>(first.size()), Inet_Addr());
    handler->send(std::make_shared<test::Test_Packet>(pattern_bytes(third, third)), Inet_Addr(),
                  true);
    handler->send_now(last.data(), static_cast<int32_t>(last.size()), Inet_Addr());
    return k_data_more;
  }
  return k_data_more;
}

class Hostile_Test : public ::testing::Test {
 protected:
  Hostile_Test() { baseline_ = Tcp_Handler::live_count(); }

  void TearDown() override {
    nal_.stop_network();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      handlers_.clear();
    }
    EXPECT_TRUE(wait_until([&] { return Tcp_Handler::live_count() == baseline_; }));
    nal_.fini();
  }

  // A module on 127.0.0.1 serving lines, with the registry's handlers kept in
  // the order they registered.
  void start(Handler_Base::Data_Callback udp_data = nullptr) {
    const bool with_udp = static_cast<bool>(udp_data);
    config_.tcp_host = "127.0.0.1";
    config_.tcp_port = test::Port_Holder().port();
    config_.port_retry = 1;
    config_.udp_port = with_udp ? test::free_port(SOCK_DGRAM) : 0;
    nal_.config().reset(&config_, false);
    nal_.log().reset(&log_, false);
    nal_.mpm().reset(&pool_.pool(), false);
    ASSERT_EQ(nal_.init(0, 0), 0);
    if (with_udp) nal_.udp()->set_on_data(udp_data);
    nal_.registry()->set_default_on_data(
        [](const Handler_Ptr& handler, const Inet_Addr&, const char* bytes, int32_t length, int32_t,
           int32_t& consumed) { return serve_lines(handler, bytes, length, consumed); });
    nal_.registry()->add_register_observer([this](const Handler_Ptr& handler) {
      std::lock_guard<std::mutex> lock(mutex_);
      handlers_.push_back(handler);
      registered_.add();
    });
    ASSERT_EQ(nal_.start(), 0);
    port_ = nal_.acceptor()->local_address().port;
  }

  Handler_Ptr handler(size_t i) {
    std::lock_guard<std::mutex> lock(mutex_);
    return handlers_.at(i);
  }

  // A well-behaved client is answered.
  void expect_served() {
    const test::Socket client = test::connect_to(port_);
    ASSERT_TRUE(test::net::valid(client));
    ASSERT_TRUE(test::send_all(client, "Ehello\n"));
    EXPECT_EQ(test::recv_bytes(client, 7), "Ehello\n");
    test::net::close(client);
  }

  // One worker: a worker held by a slow peer would show as nobody else
  // being served.
  test::Running_Pool pool_{1};
  Nal_Config config_;
  Log_Manager log_;
  Nal nal_;
  uint16_t port_ = 0;
  std::mutex mutex_;
  std::vector<Handler_Ptr> handlers_;
  Counter registered_;
  int64_t baseline_ = 0;
};

TEST_F(Hostile_Test, NeverReaderIsClosedAtTheWriteBoundAndOthersAreServed) {
  const Write_Bound_Scope bound(64 * 1024);
  start();
  const test::Socket attacker = connect_small_window(port_);
  ASSERT_TRUE(test::net::valid(attacker));
  ASSERT_TRUE(registered_.wait_for(1));
  const Handler_Ptr victim = handler(0);

  // Pipelined requests, never a read: 512 answer bytes per request byte.
  // The server closes it long before the 256 KiB of requests are sent.
  const std::string requests = std::string(255, 'A') + "\n";
  for (int i = 0; i < 1024; ++i) {
    if (!test::send_all(attacker, requests)) break;
    if (victim->state() != k_handler_connected) break;
  }
  ASSERT_TRUE(wait_until([&] { return victim->state() == k_handler_closed; }));
  EXPECT_LE(victim->peak_pending_write_bytes(), Handler_Base::write_bound());
  EXPECT_EQ(victim->write_overflows(), 1u);
  EXPECT_EQ(nal_.registry()->counters().write_overflows, 1u);
  EXPECT_NE(nal_.status_text(0).find(" Overflow Closed= 1 "), std::string::npos)
      << nal_.status_text(0);
  expect_served();
  test::net::close(attacker);
}

TEST_F(Hostile_Test, SlowReaderHoldsNoWorkerAndGetsEveryByteInOrder) {
  start();
  const test::Socket slow = connect_small_window(port_);
  ASSERT_TRUE(test::net::valid(slow));
  ASSERT_TRUE(test::send_all(slow, "B\n"));
  ASSERT_TRUE(registered_.wait_for(1));
  // The answer waits for the slow reader; the only worker is free.
  ASSERT_TRUE(wait_until([&] { return handler(0)->pending_write_bytes() > 0; }));
  expect_served();
  EXPECT_LE(handler(0)->peak_pending_write_bytes(), Handler_Base::write_bound());

  const std::string answer = test::recv_bytes(slow, k_big_answer);
  ASSERT_EQ(answer.size(), k_big_answer);
  EXPECT_TRUE(answer == pattern_bytes(0, k_big_answer)) << "bytes lost or out of order";
  // The connection carries on.
  ASSERT_TRUE(test::send_all(slow, "Eagain\n"));
  EXPECT_EQ(test::recv_bytes(slow, 7), "Eagain\n");
  test::net::close(slow);
}

TEST_F(Hostile_Test, StopIsNotHeldUpByAPeerThatStoppedReading) {
  start();
  const test::Socket slow = connect_small_window(port_);
  ASSERT_TRUE(test::net::valid(slow));
  ASSERT_TRUE(test::send_all(slow, "B\n"));
  ASSERT_TRUE(registered_.wait_for(1));
  ASSERT_TRUE(wait_until([&] { return handler(0)->pending_write_bytes() > 0; }));
  ASSERT_EQ(nal_.stop_network(), 0);
  EXPECT_TRUE(wait_until([&] { return handler(0)->state() == k_handler_closed; }));
  test::net::close(slow);
}

TEST_F(Hostile_Test, DatagramsPastTheBoundAreDroppedAndCounted) {
  const Write_Bound_Scope bound(4096);
  // Each datagram is answered with 20 of 1000 bytes. On the single worker
  // the first write cannot complete while the answers are queued, so the
  // bound is met within one request.
  start([](const Handler_Ptr& udp, const Inet_Addr& peer, const char* bytes, int32_t length,
           int32_t, int32_t& consumed) {
    consumed = length;
    const std::string text(bytes, static_cast<size_t>(length));
    const int answers = text == "E" ? 1 : 20;
    for (int i = 0; i < answers; ++i) {
      udp->send(std::make_shared<test::Test_Packet>(text == "E" ? text : std::string(1000, 'u')),
                peer, true);
    }
    return k_data_more;
  });
  Udp_Handler* udp = nal_.udp().get();
  const uint16_t udp_port = udp->local_address().port;
  ASSERT_NE(udp_port, 0);
  test::Udp_Peer attacker;
  ASSERT_TRUE(attacker.send_to(udp_port, "flood"));
  ASSERT_TRUE(wait_until([&] { return udp->write_overflows() > 0; }));
  EXPECT_LE(udp->peak_pending_write_bytes(), Handler_Base::write_bound());
  // Whatever fitted still went out, and the endpoint still answers.
  std::string datagram;
  EXPECT_TRUE(attacker.receive(datagram));
  EXPECT_EQ(datagram, std::string(1000, 'u'));
  test::Udp_Peer other;
  ASSERT_TRUE(other.send_to(udp_port, "E"));
  ASSERT_TRUE(other.receive(datagram));
  EXPECT_EQ(datagram, "E");
  const std::string status = nal_.status_text(0);
  EXPECT_NE(status.find(" Datagrams Dropped= " + std::to_string(udp->write_overflows()) + "\n"),
            std::string::npos)
      << status;
}

// --- stalled connections -------------------------------------------------------

TEST_F(Hostile_Test, TricklingClientsAreKickedAndANewClientGetsIn) {
  // Room for two connections, both taken by clients that trickle a request
  // they never finish, or send nothing at all.
  config_.max_conns = 1;
  nal_.set_sweep_limits(300, 60 * 1000, 20);
  start();
  const test::Socket trickler = test::connect_to(port_);
  const test::Socket silent = test::connect_to(port_);
  ASSERT_TRUE(test::net::valid(trickler));
  ASSERT_TRUE(test::net::valid(silent));
  ASSERT_TRUE(registered_.wait_for(2));
  ASSERT_TRUE(test::send_all(trickler, "E"));

  // Refused while they hold the slots (or kicked in between): keep trying, as
  // a client would, and keep trickling.
  bool served = false;
  const auto end = std::chrono::steady_clock::now() + test::k_deadline;
  while (!served && std::chrono::steady_clock::now() < end) {
    test::send_all(trickler, "x");
    const test::Socket client = test::connect_to(port_);
    if (test::net::valid(client)) {
      served = test::send_all(client, "Ehello\n") &&
               test::recv_bytes(client, 7, std::chrono::milliseconds(200)) == "Ehello\n";
      test::net::close(client);
    }
  }
  EXPECT_TRUE(served);
  EXPECT_NE(test::wait_peer_end(silent), test::Peer_End::timeout);
  EXPECT_NE(test::wait_peer_end(trickler), test::Peer_End::timeout);
  EXPECT_GE(nal_.registry()->counters().kicked_off, 2u);
  EXPECT_EQ(nal_.status_text(0).find(" Total Kickoff= 0 "), std::string::npos);
  test::net::close(trickler);
  test::net::close(silent);
}

TEST_F(Hostile_Test, IdleConnectionsAreKickedButLockedAndAdapterOnesStay) {
  nal_.set_sweep_limits(60 * 1000, 400, 20);
  start();
  test::Socket clients[3];
  for (int i = 0; i < 3; ++i) {
    clients[i] = test::connect_to(port_);
    ASSERT_TRUE(test::net::valid(clients[i]));
    ASSERT_TRUE(registered_.wait_for(i + 1));
    // A finished request: only the idle limit applies to them.
    ASSERT_TRUE(test::send_all(clients[i], "Ehi\n"));
    ASSERT_EQ(test::recv_bytes(clients[i], 4), "Ehi\n");
  }
  handler(1)->set_flag_bits(k_flag_host_locked);
  handler(2)->set_flag_bits(k_flag_adapter);

  EXPECT_NE(test::wait_peer_end(clients[0]), test::Peer_End::timeout);
  EXPECT_EQ(nal_.registry()->counters().kicked_off, 1u);
  // Kept open through several more sweeps.
  EXPECT_EQ(test::wait_peer_end(clients[1], std::chrono::milliseconds(300)),
            test::Peer_End::timeout);
  EXPECT_EQ(handler(1)->state(), k_handler_connected);
  EXPECT_EQ(handler(2)->state(), k_handler_connected);
  for (const test::Socket client : clients) test::net::close(client);
}

}  // namespace
}  // namespace qz::common::nal
