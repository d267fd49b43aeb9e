// The UDP endpoint over real sockets on 127.0.0.1, in both receive modes.
#include "common/nal/udp_handler.h"

#include <gtest/gtest.h>

#include "common/nal/nal_test_support.h"

namespace qz::common::nal {
namespace {

using Handler_Ptr = Handler_Base::Handler_Ptr;
using test::Counter;
using test::Test_Packet;
using test::Udp_Peer;

struct Datagram {
  std::string bytes;
  Inet_Addr from;
  char after;
};

class Udp_Test : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    if (blocking()) udp_->set_flag_bits(k_flag_blocking_receive);
    udp_->set_on_data([this](const Handler_Ptr& handler, const Inet_Addr& peer, const char* bytes,
                             int32_t length, int32_t, int32_t& consumed) {
      EXPECT_EQ(handler.get(), udp_.get());
      // Takes two bytes, and offers the rest only once: the rest of a
      // longer datagram must then be dropped before the next one.
      std::lock_guard<std::mutex> lock(mutex_);
      received_.push_back(
          Datagram{std::string(bytes, static_cast<size_t>(length)), peer, bytes[length]});
      consumed = std::min(length, 2);
      if (length > 2 && ++calls_in_datagram_ < 2) return k_data_more;
      calls_in_datagram_ = 0;
      deliveries_.add();
      return k_data_wait;
    });
  }

  void TearDown() override {
    udp_.reset();  // before the pool: its socket belongs to the pool's service
  }

  bool blocking() const { return GetParam(); }

  // Opens on a port that was free a moment ago, retrying if it was taken.
  uint16_t open() {
    for (int attempt = 0; attempt < 20; ++attempt) {
      const uint16_t port = test::free_port(SOCK_DGRAM);
      if (udp_->open("127.0.0.1", port, pool_.io()) == 0) return port;
    }
    ADD_FAILURE() << "no UDP port";
    return 0;
  }

  std::vector<Datagram> received() {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
  }

  test::Running_Pool pool_{3};
  std::unique_ptr<Udp_Handler> udp_ = std::make_unique<Udp_Handler>();
  std::mutex mutex_;
  std::vector<Datagram> received_;
  int calls_in_datagram_ = 0;
  Counter deliveries_;
};

TEST_P(Udp_Test, EachDatagramComesWithItsOwnSender) {
  const uint16_t port = open();
  ASSERT_NE(port, 0);
  EXPECT_EQ(udp_->state(), k_handler_connected);
  EXPECT_EQ(udp_->local_address().to_string(), "127.0.0.1:" + std::to_string(port));

  Udp_Peer one;
  Udp_Peer two;
  ASSERT_TRUE(one.send_to(port, "ab"));
  ASSERT_TRUE(deliveries_.wait_for(1));
  ASSERT_TRUE(two.send_to(port, "cd"));
  ASSERT_TRUE(deliveries_.wait_for(2));
  const std::vector<Datagram> got = received();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].bytes, "ab");
  EXPECT_EQ(got[0].from.port, one.port());
  EXPECT_EQ(got[0].after, '\0');
  EXPECT_EQ(got[1].bytes, "cd");
  EXPECT_EQ(got[1].from.port, two.port());
  EXPECT_EQ(udp_->peer_address().port, two.port());
}

TEST_P(Udp_Test, WhatTheCallbackLeavesOfADatagramIsDropped) {
  const uint16_t port = open();
  Udp_Peer peer;
  ASSERT_TRUE(peer.send_to(port, "abcdefgh"));
  ASSERT_TRUE(deliveries_.wait_for(1));
  ASSERT_TRUE(peer.send_to(port, "xy"));
  ASSERT_TRUE(deliveries_.wait_for(2));
  const std::vector<Datagram> got = received();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].bytes, "abcdefgh");
  EXPECT_EQ(got[1].bytes, "cdefgh");
  // "efgh" was never offered: the next call has the next datagram alone.
  EXPECT_EQ(got[2].bytes, "xy");
}

TEST_P(Udp_Test, PacketsGoOutOneDatagramEachToTheirAddresses) {
  open();
  Udp_Peer one;
  Udp_Peer two;
  Counter reports;
  udp_->set_on_sent([&](const Handler_Base::Error& error, const Handler_Ptr&,
                        const Handler_Base::Packet_Ptr& packet, const Inet_Addr&) {
    EXPECT_FALSE(error);
    EXPECT_NE(packet, nullptr);
    reports.add();
    return 0;
  });
  for (int i = 0; i < 10; ++i) {
    Udp_Peer& to = i % 2 == 0 ? one : two;
    ASSERT_EQ(udp_->send(std::make_shared<Test_Packet>("packet" + std::to_string(i)),
                         test::loopback_addr(to.port()), true),
              0);
  }
  for (int i = 0; i < 10; ++i) {
    Udp_Peer& from = i % 2 == 0 ? one : two;
    std::string datagram;
    ASSERT_TRUE(from.receive(datagram)) << i;
    EXPECT_EQ(datagram, "packet" + std::to_string(i));
  }
  EXPECT_TRUE(reports.wait_for(10));
  std::string extra;
  EXPECT_FALSE(one.receive(extra, std::chrono::milliseconds(0)));
}

TEST_P(Udp_Test, CloseOnlyClosesTheSocket) {
  const uint16_t port = open();
  int closed_calls = 0;
  udp_->set_on_closed([&](const Handler_Base::Error&) { ++closed_calls; });
  EXPECT_EQ(udp_->close(true, false), 0);
  EXPECT_EQ(udp_->state(), k_handler_closed);
  EXPECT_EQ(closed_calls, 0);
  EXPECT_EQ(udp_->send(std::make_shared<Test_Packet>("x"), test::loopback_addr(port), true), -1);
  EXPECT_EQ(udp_->join_group("239.1.2.3", true), -1);

  // Open again on the same port: it works like the first time.
  ASSERT_EQ(udp_->open("127.0.0.1", port, pool_.io()), 0);
  Udp_Peer peer;
  ASSERT_TRUE(peer.send_to(port, "re"));
  EXPECT_TRUE(deliveries_.wait_for(1));
}

INSTANTIATE_TEST_SUITE_P(Modes, Udp_Test, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "BlockingReceive" : "AsyncReceive";
                         });

TEST(Udp_Handler, OpenNeedsADataCallbackAndAFreePort) {
  test::Running_Pool pool(1);
  {
    Udp_Handler udp;
    EXPECT_EQ(udp.kind(), k_kind_udp);
    EXPECT_EQ(udp.flags(), k_flag_udp);
    EXPECT_EQ(udp.join_group("239.1.2.3", true), -1);  // before open
    EXPECT_EQ(udp.send_now("x", 1, Inet_Addr()), -1);
    EXPECT_EQ(udp.open("127.0.0.1", 0, pool.io()), -1);
    EXPECT_EQ(udp.state(), k_handler_closed);  // refused before anything

    udp.set_on_data([](const Handler_Ptr&, const Inet_Addr&, const char*, int32_t, int32_t,
                       int32_t&) { return k_data_wait; });
    Udp_Peer taken;
    EXPECT_EQ(udp.open("127.0.0.1", taken.port(), pool.io()), -1);
    // Connected with no usable socket until the next open.
    EXPECT_EQ(udp.state(), k_handler_connected);
    EXPECT_EQ(udp.open("127.0.0.1", 0, pool.io()), 0);
    EXPECT_NE(udp.local_address().port, 0);
    EXPECT_EQ(udp.join_group("not an address", true), -1);
    EXPECT_EQ(udp.send_now("x", 1, Inet_Addr()), -1);
    // Its own reference never owns it.
    Handler_Ptr self = udp.shared_self();
    EXPECT_EQ(self.get(), &udp);
  }
}

// Another program, even one asking for SO_REUSEADDR, cannot bind the port
// beside the endpoint and be handed its datagrams; a second endpoint on the
// same port fails to open, so a port retry moves on.
TEST(Udp_Handler, ThePortIsNotSharedWithOtherSockets) {
  test::Running_Pool pool(1);
  Udp_Handler udp;
  udp.set_on_data([](const Handler_Ptr&, const Inet_Addr&, const char*, int32_t, int32_t,
                     int32_t&) { return k_data_wait; });
  ASSERT_EQ(udp.open("0.0.0.0", 0, pool.io()), 0);
  const uint16_t port = udp.local_address().port;

  for (const char* host : {"0.0.0.0", "127.0.0.1"}) {
    const test::Socket intruder = test::net::open(SOCK_DGRAM);
    test::net::set_int_option(intruder, SOL_SOCKET, SO_REUSEADDR, 1);
    EXPECT_FALSE(test::net::bind_to(intruder, test::net::address_of(host, port))) << host;
    test::net::close(intruder);
  }
  Udp_Handler second;
  second.set_on_data([](const Handler_Ptr&, const Inet_Addr&, const char*, int32_t, int32_t,
                        int32_t&) { return k_data_wait; });
  EXPECT_EQ(second.open("0.0.0.0", port, pool.io()), -1);
}

TEST(Udp_Handler, DestroyedWhileReceivingInBlockingMode) {
  test::Running_Pool pool(2);
  for (int round = 0; round < 20; ++round) {
    auto udp = std::make_unique<Udp_Handler>();
    udp->set_flag_bits(k_flag_blocking_receive);
    udp->set_on_data([](const Handler_Ptr&, const Inet_Addr&, const char*, int32_t, int32_t,
                        int32_t&) { return k_data_wait; });
    ASSERT_EQ(udp->open("127.0.0.1", 0, pool.io()), 0);
    Udp_Peer peer;
    peer.send_to(udp->local_address().port, "x");
    // Wakes the blocked receive, waits for the loop, and returns.
    udp.reset();
  }
}

}  // namespace
}  // namespace qz::common::nal
