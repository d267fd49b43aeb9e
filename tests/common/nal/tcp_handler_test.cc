// TCP connections over real sockets on 127.0.0.1: an acceptor on an
// ephemeral port feeding a registry whose handlers run on a started pool;
// the peers are plain client sockets.
#include "common/nal/tcp_handler.h"

#include <gtest/gtest.h>
#if !defined(_WIN32)
#include <dirent.h>
#include <sys/resource.h>
#endif

#include <cstdlib>
#include <thread>

#include "common/nal/connection_manager.h"
#include "common/nal/nal_test_support.h"
#include "common/nal/tcp_acceptor.h"

namespace qz::common::nal {
namespace {

using Handler_Ptr = Handler_Base::Handler_Ptr;
using test::Counter;
using test::k_deadline;
using test::Test_Packet;
using test::wait_until;

class Tcp_Test : public ::testing::Test {
 protected:
  void SetUp() override {
    baseline_ = Tcp_Handler::live_count();
    registry_.set_get_io_service([this](Mpm::Io_Service*& out, int32_t hint) {
      return pool_.pool().get_io_service(out, hint);
    });
    registry_.add_register_observer([this](const Handler_Ptr& handler) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        handlers_.push_back(handler);
      }
      registered_.add();
    });
    registry_.add_unregister_observer([this](const Handler_Ptr&) { unregistered_.add(); });
  }

  void TearDown() override {
    acceptor_.close();
    registry_.close_all();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      handlers_.clear();
    }
    // Every connection ends and every handler goes, pending accepts included.
    EXPECT_TRUE(wait_until([&] { return Tcp_Handler::live_count() == baseline_; }))
        << Tcp_Handler::live_count() - baseline_ << " handlers left";
  }

  // Opens the acceptor on an ephemeral port; returns the port.
  uint16_t listen(uint32_t flags = 0, const char* host = "127.0.0.1") {
    acceptor_.set_flags(flags);
    acceptor_.set_factory([this](Handler_Ptr& out, int32_t passive) {
      return registry_.create_handler(out, passive);
    });
    EXPECT_EQ(acceptor_.open(host, 0, pool_.io()), 0);
    EXPECT_EQ(acceptor_.state(), k_acceptor_listening);
    return acceptor_.local_address().port;
  }

  Handler_Ptr handler(size_t i) {
    std::lock_guard<std::mutex> lock(mutex_);
    return handlers_.at(i);
  }

  // Data callback: every byte is taken and echoed with send_now.
  static Handler_Base::Data_Callback echo() {
    return [](const Handler_Ptr& handler, const Inet_Addr&, const char* bytes, int32_t length,
              int32_t, int32_t& consumed) {
      consumed = length;
      return handler->send_now(bytes, length, Inet_Addr()) == 0 ? k_data_more : k_data_failed;
    };
  }

  test::Running_Pool pool_{3};
  Connection_Manager registry_;
  Tcp_Acceptor acceptor_;
  std::mutex mutex_;
  std::vector<Handler_Ptr> handlers_;
  Counter registered_;
  Counter unregistered_;
  int64_t baseline_ = 0;
};

TEST_F(Tcp_Test, AcceptorOpenFailures) {
  Tcp_Acceptor bare;
  EXPECT_EQ(bare.open("127.0.0.1", 0, pool_.io()), -1);  // no factory
  EXPECT_EQ(bare.state(), k_acceptor_closed);

  bare.set_factory(
      [this](Handler_Ptr& out, int32_t passive) { return registry_.create_handler(out, passive); });
  EXPECT_EQ(bare.open("127.0.0.1", 0, nullptr), -1);
  EXPECT_EQ(bare.open("no-such-host.invalid", 0, pool_.io()), -1);
  test::Port_Holder taken;
  EXPECT_EQ(bare.open("127.0.0.1", taken.port(), pool_.io()), -1);
  EXPECT_EQ(bare.state(), k_acceptor_closed);

  // And with a free port it works, and closing drops the factory.
  EXPECT_EQ(bare.open("127.0.0.1", 0, pool_.io()), 0);
  EXPECT_NE(bare.local_address().port, 0);
  EXPECT_EQ(bare.local_address().to_string().rfind("127.0.0.1:", 0), 0u);
  EXPECT_EQ(bare.close(), 0);
  EXPECT_EQ(bare.state(), k_acceptor_closed);
  EXPECT_FALSE(bare.has_factory());
  EXPECT_EQ(bare.open("127.0.0.1", 0, pool_.io()), -1);
}

TEST_F(Tcp_Test, EchoAndPeerCloseTearsDownAndCounts) {
  registry_.set_default_on_data(echo());
  const uint16_t port = listen();

  const test::Socket client = test::connect_to(port);
  ASSERT_TRUE(test::net::valid(client));
  ASSERT_TRUE(registered_.wait_for(1));
  ASSERT_TRUE(test::send_all(client, "hello"));
  EXPECT_EQ(test::recv_bytes(client, 5), "hello");

  const Handler_Ptr connection = handler(0);
  EXPECT_EQ(connection->state(), k_handler_connected);
  EXPECT_EQ(connection->flags() & 0xfff,
            k_flag_passive | k_flag_abortive_close | k_flag_data_received);
  EXPECT_EQ(connection->peer_address().port, test::net::local_port(client));
  EXPECT_EQ(connection->peer_address().to_string().rfind("127.0.0.1:", 0), 0u);
  Handler_Ptr found;
  EXPECT_TRUE(registry_.find(connection.get(), found));
  // No delay on the connection; keep-alive, set on the listener, inherited.
  const test::Socket server_side =
      std::static_pointer_cast<Tcp_Handler>(connection)->socket().native_handle();
  EXPECT_EQ(test::net::int_option(server_side, IPPROTO_TCP, TCP_NODELAY), 1);
  EXPECT_EQ(test::net::int_option(server_side, SOL_SOCKET, SO_KEEPALIVE), 1);

  test::net::close(client);
  ASSERT_TRUE(unregistered_.wait_for(1));
  EXPECT_TRUE(wait_until([&] { return connection->state() == k_handler_closed; }));
  EXPECT_EQ(registry_.size(), 0u);

  // A peer that says nothing is counted as such.
  const test::Socket silent = test::connect_to(port);
  ASSERT_TRUE(registered_.wait_for(2));
  test::net::close(silent);
  ASSERT_TRUE(unregistered_.wait_for(2));
  const Connection_Manager::Counters c = registry_.counters();
  EXPECT_EQ(c.registered, 2u);
  EXPECT_EQ(c.unregistered, 2u);
  EXPECT_EQ(c.destroyed_without_packet, 1u);
}

// The acceptor hands each connection its two ends without asking the system
// for them: the peer from the accept, the local end from the listener, whose
// address a listener on every address does not know.
TEST_F(Tcp_Test, AcceptedConnectionsKnowBothEndsWhateverTheListenerIsBoundTo) {
  for (const char* host : {"127.0.0.1", "0.0.0.0"}) {
    SCOPED_TRACE(host);
    const size_t index = registry_.counters().registered;
    const uint16_t port = listen(0, host);
    const test::Socket client = test::connect_to(port);
    ASSERT_TRUE(test::net::valid(client));
    ASSERT_TRUE(registered_.wait_for(static_cast<int>(index) + 1));
    const Handler_Ptr connection = handler(index);
    sockaddr_in local{};
    socklen_t length = sizeof local;
    ::getsockname(client, reinterpret_cast<sockaddr*>(&local), &length);
    EXPECT_EQ(connection->peer_address().to_string(),
              "127.0.0.1:" + std::to_string(ntohs(local.sin_port)));
    EXPECT_EQ(connection->local_port(), port);
    EXPECT_EQ(connection->local_address().to_string(), "127.0.0.1:" + std::to_string(port));
    test::net::close(client);
  }
}

// Connections queued at the listener are taken in batches, and a request
// that came with its connection is answered from the accepting thread: every
// one of a burst is answered, whichever way it was read.
TEST_F(Tcp_Test, BurstOfConnectionsWithTheirRequestsIsAnsweredInFull) {
  registry_.set_default_on_data(echo());
  const uint16_t port = listen();
  constexpr int k_clients = 3 * Tcp_Acceptor::k_accept_batch + 1;
  std::vector<test::Socket> clients;
  for (int i = 0; i < k_clients; ++i) {
    const test::Socket client = test::connect_to(port);
    ASSERT_TRUE(test::net::valid(client));
    ASSERT_TRUE(test::send_all(client, "ping" + std::to_string(i % 10)));
    clients.push_back(client);
  }
  for (int i = 0; i < k_clients; ++i) {
    EXPECT_EQ(test::recv_bytes(clients[static_cast<size_t>(i)], 5),
              "ping" + std::to_string(i % 10));
    test::net::close(clients[static_cast<size_t>(i)]);
  }
  ASSERT_TRUE(unregistered_.wait_for(k_clients));
  EXPECT_EQ(registry_.counters().registered, static_cast<uint64_t>(k_clients));
  EXPECT_EQ(acceptor_.failed_accepts(), 0u);
}

TEST_F(Tcp_Test, ConnectionOverTheLimitIsRefusedAndClosed) {
  registry_.set_limits(2, 0);
  registry_.set_default_on_data(echo());
  const uint16_t port = listen();
  std::vector<test::Socket> clients;
  for (int i = 0; i < 3; ++i) {
    clients.push_back(test::connect_to(port));
    ASSERT_TRUE(registered_.wait_for(i + 1));
  }
  const test::Socket refused = test::connect_to(port);
  ASSERT_TRUE(test::net::valid(refused));
  EXPECT_NE(test::wait_peer_end(refused), test::Peer_End::timeout);
  // Closed abortively: the reset follows.
  EXPECT_TRUE(wait_until([&] { return test::tcp_state(refused) == test::Tcp_State::gone; }));
  EXPECT_NE(registry_.status_text(0).find(" Total Refused= 1\n"), std::string::npos);
  EXPECT_EQ(registry_.size(), 3u);
  // The admitted ones still work.
  ASSERT_TRUE(test::send_all(clients[2], "ok"));
  EXPECT_EQ(test::recv_bytes(clients[2], 2), "ok");
  for (const test::Socket fd : clients) test::net::close(fd);
  test::net::close(refused);
}

#if !defined(_WIN32)
// Descriptors, their limit and /proc are Linux's.
size_t open_sockets() {
  size_t count = 0;
  if (DIR* dir = ::opendir("/proc/self/fd")) {
    while (dirent* entry = ::readdir(dir)) {
      char target[64] = {};
      const std::string path = std::string("/proc/self/fd/") + entry->d_name;
      if (::readlink(path.c_str(), target, sizeof target - 1) > 0 &&
          std::string(target).rfind("socket:", 0) == 0) {
        ++count;
      }
    }
    ::closedir(dir);
  }
  return count;
}

// Holds every free descriptor under a lowered soft limit, so that the next
// accept fails with "too many open files"; gives them back on release.
class Descriptor_Exhaustion {
 public:
  Descriptor_Exhaustion() {
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    rlimit lowered = saved_;
    lowered.rlim_cur = std::min<rlim_t>(saved_.rlim_cur, highest_open() + 32);
    ::setrlimit(RLIMIT_NOFILE, &lowered);
    for (int fd; (fd = ::dup(0)) >= 0;) held_.push_back(fd);
    exhausted_ = errno == EMFILE;
  }
  ~Descriptor_Exhaustion() { release(); }
  bool exhausted() const { return exhausted_ && !held_.empty(); }
  void release() {
    for (int fd : held_) ::close(fd);
    held_.clear();
    ::setrlimit(RLIMIT_NOFILE, &saved_);
  }

 private:
  static rlim_t highest_open() {
    rlim_t highest = 0;
    if (DIR* dir = ::opendir("/proc/self/fd")) {
      while (dirent* entry = ::readdir(dir)) {
        highest = std::max<rlim_t>(highest, std::strtoul(entry->d_name, nullptr, 10));
      }
      ::closedir(dir);
    }
    return highest;
  }
  rlimit saved_{};
  std::vector<int> held_;
  bool exhausted_ = false;
};
#endif

// Out of descriptors when connections arrive: accepts fail, and once
// descriptors are free again the listener takes the waiting connections and
// then new ones, in both accept modes. (A thread already blocked in accept
// holds the descriptor it will use, so one connection may still get in.)
TEST_F(Tcp_Test, AcceptFailingForWantOfDescriptorsIsRetried) {
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizers' own checks open descriptors (a pipe to probe memory) and
  // report false faults when there are none.
  GTEST_SKIP() << "not under the sanitizers";
#endif
#if defined(_WIN32)
  GTEST_SKIP() << "Windows has no descriptor limit to exhaust (sockets are handles)";
#else
  registry_.set_default_on_data(echo());
  int accepted = 0;
  for (const uint32_t flags : {0u, k_acceptor_flag_blocking}) {
    SCOPED_TRACE(flags);
    const uint16_t port = listen(flags);
    std::vector<test::Socket> waiting;
    for (int i = 0; i < 2; ++i) waiting.push_back(test::net::open(SOCK_STREAM));
    const sockaddr_in address = test::loopback(port);
    const uint64_t failed_before = acceptor_.failed_accepts();
    // Connections of the previous round must have given their sockets back
    // (only the listener and the waiting clients remain), or one closing
    // later would free a descriptor for the accept.
    ASSERT_TRUE(wait_until([] { return open_sockets() == 3; })) << open_sockets();
    {
      Descriptor_Exhaustion exhaustion;
      ASSERT_TRUE(exhaustion.exhausted());
      // The handshakes complete in the backlog; only the accepts fail.
      for (const test::Socket fd : waiting) {
        ASSERT_TRUE(test::net::connect(fd, address));
      }
      ASSERT_TRUE(wait_until([&] { return acceptor_.failed_accepts() > failed_before; }));
      EXPECT_LE(registered_.get(), accepted + 1);
    }
    accepted += 2;
    ASSERT_TRUE(registered_.wait_for(accepted));
    for (const test::Socket fd : waiting) {
      ASSERT_TRUE(test::send_all(fd, "back"));
      EXPECT_EQ(test::recv_bytes(fd, 4), "back");
    }
    const test::Socket later = test::connect_to(port);
    ASSERT_TRUE(registered_.wait_for(++accepted));
    ASSERT_TRUE(test::send_all(later, "more"));
    EXPECT_EQ(test::recv_bytes(later, 4), "more");
    for (const test::Socket fd : waiting) test::net::close(fd);
    test::net::close(later);
    ASSERT_TRUE(unregistered_.wait_for(accepted));
  }
#endif
}

TEST_F(Tcp_Test, GracefulCloseSendsFinAbortiveCloseSendsReset) {
  registry_.set_default_on_data([](const Handler_Ptr& handler, const Inet_Addr&, const char* bytes,
                                   int32_t length, int32_t, int32_t& consumed) {
    consumed = length;
    const std::string word(bytes, static_cast<size_t>(length));
    handler->send_now("bye", 3, Inet_Addr());
    handler->close(false, word == "abort");
    return k_data_more;
  });
  const uint16_t port = listen();

  const test::Socket graceful = test::connect_to(port);
  ASSERT_TRUE(test::send_all(graceful, "graceful"));
  EXPECT_EQ(test::recv_bytes(graceful, 3), "bye");
  EXPECT_EQ(test::wait_peer_end(graceful), test::Peer_End::eof);
  EXPECT_EQ(test::tcp_state(graceful), test::Tcp_State::peer_ended);
  EXPECT_EQ(test::net::pending_error(graceful), 0);

  const test::Socket abortive = test::connect_to(port);
  ASSERT_TRUE(test::send_all(abortive, "abort"));
  EXPECT_EQ(test::recv_bytes(abortive, 3), "bye");
  EXPECT_NE(test::wait_peer_end(abortive), test::Peer_End::timeout);
  EXPECT_TRUE(wait_until([&] { return test::tcp_state(abortive) == test::Tcp_State::gone; }));

  ASSERT_TRUE(unregistered_.wait_for(2));
  test::net::close(graceful);
  test::net::close(abortive);
}

TEST_F(Tcp_Test, PostedSendsFromAnotherThreadArriveInOrder) {
  registry_.set_default_on_data(echo());
  const uint16_t port = listen();
  const test::Socket client = test::connect_to(port);
  ASSERT_TRUE(registered_.wait_for(1));
  const Handler_Ptr connection = handler(0);

  std::string expected;
  std::thread sender([&] {
    for (int i = 0; i < 200; ++i) {
      // Some larger than a batch and than the socket buffer, so that writes
      // complete in parts.
      const size_t size = i % 50 == 0 ? 300000 : 100 + i;
      std::string bytes(size, static_cast<char>('a' + i % 26));
      expected += bytes;
      EXPECT_EQ(connection->send(std::make_shared<Test_Packet>(bytes), Inet_Addr(), true), 0);
    }
  });
  sender.join();
  EXPECT_EQ(test::recv_bytes(client, expected.size()), expected);

  // Closed by the test thread through the strand; afterwards nothing sends.
  connection->close(true, false);
  EXPECT_EQ(test::wait_peer_end(client), test::Peer_End::eof);
  ASSERT_TRUE(unregistered_.wait_for(1));
  EXPECT_EQ(connection->send(std::make_shared<Test_Packet>("late"), Inet_Addr(), true), -1);
  EXPECT_EQ(connection->send(std::make_shared<Test_Packet>("late"), Inet_Addr(), false), -1);
  EXPECT_EQ(connection->send_now("late", 4, Inet_Addr()), -1);
  test::net::close(client);
}

TEST_F(Tcp_Test, SendNowWritesEverythingAndZeroBytesIsNothing) {
  const uint16_t port = listen();
  const test::Socket client = test::connect_to(port);
  ASSERT_TRUE(registered_.wait_for(1));
  const Handler_Ptr connection = handler(0);
  EXPECT_EQ(connection->send_now(nullptr, 0, Inet_Addr()), 0);
  EXPECT_EQ(connection->send_now("x", -1, Inet_Addr()), -1);

  // More than the socket buffers hold: send_now waits for the reader.
  const std::string big(4 << 20, 'z');
  std::string received;
  std::thread reader([&] { received = test::recv_bytes(client, big.size()); });
  EXPECT_EQ(connection->send_now(big.data(), static_cast<int32_t>(big.size()), Inet_Addr()), 0);
  reader.join();
  EXPECT_EQ(received.size(), big.size());
  EXPECT_EQ(received, big);
  test::net::close(client);
}

TEST_F(Tcp_Test, MessageLargerThanTheBufferLimitClosesTheConnection) {
  Counter calls;
  std::atomic<int32_t> longest{0};
  registry_.set_default_on_data(
      [&](const Handler_Ptr&, const Inet_Addr&, const char*, int32_t length, int32_t, int32_t&) {
        if (length > longest) longest = length;
        calls.add();
        return k_data_wait;  // never a whole message
      });
  const uint16_t port = listen();
  const test::Socket client = test::connect_to(port);
  ASSERT_TRUE(registered_.wait_for(1));

  std::thread writer([&] {
    // Fails once the connection is gone; that is the point.
    test::send_all(client, std::string(1100000, 'm'));
  });
  ASSERT_TRUE(unregistered_.wait_for(1));
  EXPECT_EQ(longest.load(), 1056767);
  EXPECT_NE(test::wait_peer_end(client), test::Peer_End::timeout);
  test::net::shut_down(client);
  writer.join();
  test::net::close(client);
}

TEST_F(Tcp_Test, DataCallbackResultTwoStopsReadingButKeepsTheConnection) {
  Counter calls;
  registry_.set_default_on_data([&](const Handler_Ptr&, const Inet_Addr&, const char*,
                                    int32_t length, int32_t, int32_t& consumed) {
    consumed = length;
    calls.add();
    return k_data_stop;
  });
  const uint16_t port = listen();
  const test::Socket client = test::connect_to(port);
  ASSERT_TRUE(test::send_all(client, "first"));
  ASSERT_TRUE(calls.wait_for(1));
  ASSERT_TRUE(test::send_all(client, "second"));
  // Still connected and still registered, but nobody reads any more; a
  // graceful close from outside ends it.
  const Handler_Ptr connection = handler(0);
  EXPECT_EQ(connection->state(), k_handler_connected);
  EXPECT_EQ(registry_.size(), 1u);
  connection->close(true, false);
  EXPECT_NE(test::wait_peer_end(client), test::Peer_End::timeout);
  EXPECT_EQ(calls.get(), 1);
  test::net::close(client);
}

TEST_F(Tcp_Test, BlockingAcceptModeAcceptsOnAPoolThreadAndStopsOnClose) {
  registry_.set_default_on_data(echo());
  const uint16_t port = listen(k_acceptor_flag_blocking);
  std::vector<test::Socket> clients;
  for (int i = 0; i < 3; ++i) {
    clients.push_back(test::connect_to(port));
    ASSERT_TRUE(registered_.wait_for(i + 1));
    ASSERT_TRUE(test::send_all(clients.back(), "ping"));
    EXPECT_EQ(test::recv_bytes(clients.back(), 4), "ping");
  }
  // Close wakes the thread blocked in accept and returns once it has left.
  acceptor_.close();
  EXPECT_EQ(acceptor_.state(), k_acceptor_closed);
  EXPECT_FALSE(test::net::valid(test::connect_to(port)));
  for (const test::Socket fd : clients) test::net::close(fd);
  ASSERT_TRUE(unregistered_.wait_for(3));
}

TEST_F(Tcp_Test, ReopeningReplacesTheListener) {
  const uint16_t first = listen();
  EXPECT_EQ(acceptor_.open("127.0.0.1", 0, pool_.io()), 0);
  const uint16_t second = acceptor_.local_address().port;
  EXPECT_NE(first, second);
  EXPECT_FALSE(test::net::valid(test::connect_to(first)));
  const test::Socket client = test::connect_to(second);
  ASSERT_TRUE(test::net::valid(client));
  ASSERT_TRUE(registered_.wait_for(1));
  test::net::close(client);
  ASSERT_TRUE(unregistered_.wait_for(1));
}

TEST_F(Tcp_Test, UnopenedHandlerClosesAtOnce) {
  Handler_Ptr fresh;
  ASSERT_EQ(registry_.create_handler(fresh, 1), 0);
  EXPECT_EQ(fresh->close(true, false), 0);
  EXPECT_EQ(fresh->state(), k_handler_closed);
  EXPECT_EQ(fresh->send(std::make_shared<Test_Packet>("x"), Inet_Addr(), true), -1);
  EXPECT_EQ(fresh->send_now("x", 1, Inet_Addr()), -1);
  // Opening something that was never accepted fails and leaves it closed.
  EXPECT_EQ(fresh->open(), -1);
  EXPECT_EQ(fresh->state(), k_handler_closed);
  EXPECT_EQ(registry_.size(), 0u);
}

TEST_F(Tcp_Test, StoppedServiceDoesNotLeakConnections) {
  // A pool of its own, stopped and finalised with connections still open:
  // their handlers are released all the same.
  auto pool = std::make_unique<test::Running_Pool>(2);
  Connection_Manager registry;
  registry.set_get_io_service(
      [&](Mpm::Io_Service*& out, int32_t hint) { return pool->pool().get_io_service(out, hint); });
  Counter registered;
  registry.add_register_observer([&](const Handler_Ptr&) { registered.add(); });
  // Sockets go before the I/O service they belong to.
  auto acceptor = std::make_unique<Tcp_Acceptor>();
  acceptor->set_factory(
      [&](Handler_Ptr& out, int32_t passive) { return registry.create_handler(out, passive); });
  ASSERT_EQ(acceptor->open("127.0.0.1", 0, pool->io()), 0);
  const test::Socket a = test::connect_to(acceptor->local_address().port);
  const test::Socket b = test::connect_to(acceptor->local_address().port);
  ASSERT_TRUE(registered.wait_for(2));
  // The pool stops first: the reads pending on both connections and the
  // closes posted below never run, and are discarded with the I/O service.
  pool->pool().stop(k_mpm_join);
  acceptor.reset();
  registry.close_all();
  EXPECT_GE(Tcp_Handler::live_count(), baseline_ + 2);
  pool.reset();
  EXPECT_EQ(Tcp_Handler::live_count(), baseline_);
  EXPECT_NE(test::wait_peer_end(a), test::Peer_End::timeout);
  EXPECT_NE(test::wait_peer_end(b), test::Peer_End::timeout);
  test::net::close(a);
  test::net::close(b);
}

}  // namespace
}  // namespace qz::common::nal
