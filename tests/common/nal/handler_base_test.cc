// The handler model without sockets: the test completes reads and writes of a
// fake handler by hand, so every step of delivery, buffer management, queue
// order, batching and teardown is checked deterministically.
#include "common/nal/handler_base.h"

#include <gtest/gtest.h>

#include <boost/asio/error.hpp>

#include "common/nal/nal_error.h"
#include "common/nal/nal_test_support.h"

namespace qz::common::nal {
namespace {

using test::Fake_Handler;
using test::Test_Packet;
using Packet_Ptr = Handler_Base::Packet_Ptr;
using Error = Handler_Base::Error;

// Records every call of the data callback and answers with a scripted
// (consumed, result) per call; past the script it consumes nothing and waits.
struct Data_Recorder {
  // One call of the data callback, copied out at the moment of the call so that later buffer moves
  // cannot change what a test inspects.
  struct Call {
    std::string bytes;
    // The address the handler passed in, kept so that tests can check where in the read buffer the
    // offered data started.
    const char* pointer;
    char after;  // the byte just after the data
    Inet_Addr peer;
  };
  struct Answer {
    int32_t consumed;
    Data_Result result;
  };
  Data_Recorder() = default;
  // Answers are used in call order: the first call gets script[0], the second script[1], and so
  // on.
  explicit Data_Recorder(std::vector<Answer> answers) : script(std::move(answers)) {}

  std::vector<Call> calls;
  std::vector<Answer> script;

  // The lambda captures this, so the recorder must outlive every read the handler completes with
  // it.
  Handler_Base::Data_Callback callback() {
    return [this](const Handler_Base::Handler_Ptr&, const Inet_Addr& peer, const char* bytes,
                  int32_t length, int32_t fifth, int32_t& consumed) {
      // The fifth argument is expected to be zero, and consumed to arrive reset to zero on every
      // call.
      EXPECT_EQ(fifth, 0);
      EXPECT_EQ(consumed, 0);
      calls.push_back(
          Call{std::string(bytes, static_cast<size_t>(length)), bytes, bytes[length], peer});
      // Index of this call; once the script runs out, the call returns k_data_wait with consumed
      // left at 0.
      const size_t i = calls.size() - 1;
      if (i >= script.size()) return k_data_wait;
      consumed = script[i].consumed;
      return script[i].result;
    };
  }
};

// Records every send-result report.
struct Sent_Recorder {
  struct Report {
    Error error;
    Packet_Ptr packet;
  };
  std::vector<Report> reports;

  // The callback always returns 0, whatever the report.
  Handler_Base::Sent_Callback callback() {
    return [this](const Error& error, const Handler_Base::Handler_Ptr&, const Packet_Ptr& packet,
                  const Inet_Addr&) {
      reports.push_back(Report{error, packet});
      return 0;
    };
  }
  std::string bytes_of(size_t i) const {
    // Assumes every reported packet is a Test_Packet; at() throws if report i does not exist.
    return static_cast<Test_Packet&>(*reports.at(i).packet).bytes();
  }
};

// With the default 127, a packet queues ahead of every lower priority, as the "127 behind" case
// shows.
std::shared_ptr<Test_Packet> packet(const std::string& bytes, int32_t priority = 127) {
  return std::make_shared<Test_Packet>(bytes, priority);
}

// --- delivery ----------------------------------------------------------------

TEST(Handler_Delivery, SplitMessageIsOfferedAgainFromTheBufferStart) {
  auto handler = Fake_Handler::make();
  // Trace: call 1 sees "abc\nde" and takes 4, so call 2 sees "de" and waits; after "f\n" arrives,
  // call 3 sees "def\n" and takes all 4.
  Data_Recorder data({{4, k_data_more}, {0, k_data_wait}, {4, k_data_more}});
  // "abc\n" taken, "de" left waiting, then "def\n" taken whole.
  handler->set_on_data(data.callback());
  handler->connect();
  // Captured before any data arrives, so that later pointers can be compared against the fixed
  // start of the buffer.
  char* const buffer_start = handler->read_buffer;

  handler->feed("abc\nde");
  ASSERT_EQ(data.calls.size(), 2u);
  EXPECT_EQ(data.calls[0].bytes, "abc\nde");
  EXPECT_EQ(data.calls[1].bytes, "de");
  // The next read lands right after the kept bytes, which moved to the front.
  EXPECT_EQ(handler->read_buffer, buffer_start + 2);
  EXPECT_EQ(std::string(buffer_start, 2), "de");

  handler->feed("f\n");
  ASSERT_EQ(data.calls.size(), 3u);
  EXPECT_EQ(data.calls[2].bytes, "def\n");
  // The third call starts at the buffer start, so the two kept bytes were moved there rather than
  // left in place.
  EXPECT_EQ(data.calls[2].pointer, buffer_start);
  EXPECT_EQ(handler->state(), k_handler_connected);
}

TEST(Handler_Delivery, DataIsFollowedByAZeroByteAndMarksTheHandler) {
  auto handler = Fake_Handler::make();
  // Both calls consume nothing, so the second call is offered the first chunk again with the new
  // byte appended.
  Data_Recorder data({{0, k_data_wait}, {0, k_data_wait}});
  handler->set_on_data(data.callback());
  handler->connect(Inet_Addr("10.0.0.7", 1234));
  // The flag starts clear after connect and is expected to be set by the first delivery.
  EXPECT_EQ(handler->flags() & k_flag_data_received, 0u);

  handler->feed("xyz");
  handler->feed("w");
  ASSERT_EQ(data.calls.size(), 2u);
  EXPECT_EQ(data.calls[0].after, '\0');
  EXPECT_EQ(data.calls[1].bytes, "xyzw");
  EXPECT_EQ(data.calls[1].after, '\0');
  EXPECT_EQ(data.calls[1].peer.to_string(), "10.0.0.7:1234");
  EXPECT_NE(handler->flags() & k_flag_data_received, 0u);
  // The first delivery is expected to record a non-zero last-active time.
  EXPECT_GT(handler->last_active(), 0);
}

TEST(Handler_Delivery, ResultOneWithNothingConsumedEndsTheLoop) {
  auto handler = Fake_Handler::make();
  // More with 0 consumed would offer the same bytes again; the handler instead stops the loop
  // after one call.
  Data_Recorder data({{0, k_data_more}});
  handler->set_on_data(data.callback());
  handler->connect();
  handler->feed("abc");
  EXPECT_EQ(data.calls.size(), 1u);
  // One read comes from connect and one from re-arming after delivery.
  EXPECT_EQ(handler->reads_started, 2);
}

TEST(Handler_Delivery, ConsumedBeyondTheDataIsClamped) {
  auto handler = Fake_Handler::make();
  // 1000 is far past the 3 bytes fed; the expected outcome is that all 3 are dropped and nothing
  // is kept.
  Data_Recorder data({{1000, k_data_more}, {0, k_data_wait}});
  handler->set_on_data(data.callback());
  handler->connect();
  char* const buffer_start = handler->read_buffer;
  handler->feed("abc");
  // The buffer is empty after the first call, so no second call with zero bytes is expected.
  ASSERT_EQ(data.calls.size(), 1u);
  handler->feed("d");
  ASSERT_EQ(data.calls.size(), 2u);
  EXPECT_EQ(data.calls[1].bytes, "d");
  // "d" alone at the buffer start shows nothing of "abc" was kept.
  EXPECT_EQ(data.calls[1].pointer, buffer_start);
}

TEST(Handler_Delivery, ResultTwoStopsReadingWithoutClosing) {
  auto handler = Fake_Handler::make();
  // Consumes 1 byte and stops; the handler stays connected but starts no new read.
  Data_Recorder data({{1, k_data_stop}});
  handler->set_on_data(data.callback());
  handler->connect();
  ASSERT_EQ(handler->reads_started, 1);
  handler->feed("ab");
  EXPECT_EQ(data.calls.size(), 1u);
  EXPECT_EQ(handler->reads_started, 1);
  EXPECT_EQ(handler->state(), k_handler_connected);
  EXPECT_EQ(handler->sockets_closed, 0);
}

TEST(Handler_Delivery, NegativeResultOrReadErrorTearsTcpDown) {
  // Runs once through a negative callback result and once through a read error, expecting the same
  // teardown from both.
  for (const bool use_error : {false, true}) {
    auto handler = Fake_Handler::make();
    Data_Recorder data({{0, k_data_unrecognised}});
    // Starts as timed_out so that only a close carrying eof compares equal to eof below.
    Error closed_with = make_error_code(boost::asio::error::timed_out);
    int closed_calls = 0;
    handler->set_on_data(data.callback());
    handler->set_on_closed([&](const Error& error) {
      closed_with = error;
      ++closed_calls;
    });
    handler->connect();
    if (use_error) {
      handler->on_read(make_error_code(boost::asio::error::eof), 0);
    } else {
      handler->feed("x");
    }
    EXPECT_EQ(handler->state(), k_handler_closed) << use_error;
    EXPECT_EQ(closed_calls, 1) << use_error;
    EXPECT_EQ(closed_with == boost::asio::error::eof, use_error);
    EXPECT_EQ(handler->sockets_closed, 1);
    // Teardown is expected to drop the handler's reference to itself.
    EXPECT_EQ(handler->shared_self(), nullptr);
  }
}

TEST(Handler_Delivery, ThrowingDataCallbackCountsAsAnError) {
  auto handler = Fake_Handler::make();
  // The callback throws on every call; the handler is expected to close just as it does on an
  // error result.
  handler->set_on_data([](const Handler_Base::Handler_Ptr&, const Inet_Addr&, const char*, int32_t,
                          int32_t, int32_t&) -> int32_t { throw std::runtime_error("x"); });
  handler->connect();
  handler->feed("x");
  EXPECT_EQ(handler->state(), k_handler_closed);
}

TEST(Handler_Delivery, TcpBufferGrowsBy16384UpTo1056768ThenCloses) {
  auto handler = Fake_Handler::make();
  // With an empty script every call waits having consumed nothing, so the buffer only fills until
  // the limit closes the handler.
  Data_Recorder data;  // never consumes
  int closed_calls = 0;
  handler->set_on_data(data.callback());
  handler->set_on_closed([&](const Error&) { ++closed_calls; });
  handler->connect();

  // Capacities are recorded only when they change, starting from the one in place right after
  // connect.
  std::vector<int32_t> capacities{handler->read_buffer_capacity()};
  size_t total = 0;
  while (handler->state() == k_handler_connected) {
    // Fill all the space offered (one byte always stays for the zero).
    const std::string chunk(static_cast<size_t>(handler->read_length), 'a');
    total += chunk.size();
    handler->feed(chunk);
    if (handler->read_buffer_capacity() != capacities.back()) {
      capacities.push_back(handler->read_buffer_capacity());
    }
  }
  // 65 capacities run from 8192 to 8192 + 64 * 16384 = 1056768.
  ASSERT_EQ(capacities.size(), 65u);
  for (size_t i = 0; i < capacities.size(); ++i) {
    EXPECT_EQ(capacities[i], 8192 + static_cast<int32_t>(i) * 16384) << i;
  }
  EXPECT_EQ(capacities.back(), 1056768);
  // One byte below the last capacity: the final byte stays reserved for the trailing zero.
  EXPECT_EQ(total, 1056767u);
  EXPECT_EQ(data.calls.back().bytes.size(), 1056767u);
  EXPECT_EQ(closed_calls, 1);
}

TEST(Handler_Delivery, UdpDiscardsWhatTheCallbackLeftAndReportsErrors) {
  auto handler = Fake_Handler::make(k_kind_udp, nullptr, k_flag_udp);
  // Call 1 sees "abcdef" and takes 2, call 2 sees "cdef" and waits, call 3 waits on the next
  // datagram.
  Data_Recorder data({{2, k_data_more}, {0, k_data_wait}, {0, k_data_wait}});
  Sent_Recorder sent;
  handler->set_on_data(data.callback());
  handler->set_on_sent(sent.callback());
  handler->connect();
  char* const buffer_start = handler->read_buffer;

  handler->feed("abcdef");
  ASSERT_EQ(data.calls.size(), 2u);
  EXPECT_EQ(data.calls[1].bytes, "cdef");
  // Re-armed at the buffer start: the rest of the datagram is gone.
  EXPECT_EQ(handler->read_buffer, buffer_start);
  // The full 8192-byte buffer minus the byte kept for the zero.
  EXPECT_EQ(handler->read_length, 8191);

  handler->feed("gh");
  // Only "gh" is offered: nothing of the previous datagram is carried over.
  EXPECT_EQ(data.calls.back().bytes, "gh");

  // A receive error is reported with a null packet; the endpoint stays open
  // and reads again.
  const int reads_before = handler->reads_started;
  handler->on_read(make_error_code(boost::asio::error::connection_refused), 0);
  ASSERT_EQ(sent.reports.size(), 1u);
  EXPECT_EQ(sent.reports[0].error, boost::asio::error::connection_refused);
  EXPECT_EQ(sent.reports[0].packet, nullptr);
  EXPECT_EQ(handler->state(), k_handler_connected);
  EXPECT_EQ(handler->reads_started, reads_before + 1);
}

TEST(Handler_Delivery, NothingHappensWhenNotConnected) {
  auto handler = Fake_Handler::make();
  Data_Recorder data;
  handler->set_on_data(data.callback());
  // Before connect, a completed read reaches no callback and send returns -1 without writing.
  handler->on_read(Error(), 0);
  EXPECT_TRUE(data.calls.empty());
  EXPECT_EQ(handler->send(packet("x"), Inet_Addr(), false), -1);
  EXPECT_TRUE(handler->writes.empty());
}

// --- writing -----------------------------------------------------------------

// Packets of one full TCP batch each, so that every write carries one packet
// and the write order is the queue order.
std::string big(char tag) { return std::string(8192, tag); }

// One character per write: the tag byte every big packet is filled with.
std::string tags_of(const std::vector<Fake_Handler::Write>& writes) {
  std::string tags;
  for (const auto& write : writes) tags += write.bytes[0];
  return tags;
}

TEST(Handler_Write, QueueTakesHighestPriorityFirstAndEarlierOnTies) {
  // Each case first sends a '0' packet, which is written at once; the packets listed after it
  // queue behind that write.
  static const struct {
    const char* name;
    std::vector<std::pair<char, int32_t>> queued;  // tag, priority
    const char* want;                              // write order after the first
  } k_cases[] = {
      {"5 9 9", {{'a', 5}, {'b', 9}, {'c', 9}}, "bca"},
      {"127 behind", {{'a', 5}, {'b', 9}, {'c', 9}, {'d', 127}}, "dbca"},
      {"negative dropped", {{'a', 5}, {'n', -1}, {'b', 9}}, "ba"},
      // Only the low byte counts, as a signed 8-bit value.
      {"low byte", {{'a', 0x105}, {'b', 0x0ff}, {'c', 0x7f09}}, "ca"},
      {"first 127 of two", {{'a', 127}, {'b', 127}}, "ab"},
  };
  // Worked low-byte case: 0x105 becomes 5, 0x0ff becomes -1 and is dropped, 0x7f09 becomes 9, so
  // the order is c then a.
  for (const auto& c : k_cases) {
    auto handler = Fake_Handler::make();
    Sent_Recorder sent;
    handler->set_on_sent(sent.callback());
    handler->connect();
    ASSERT_EQ(handler->send(packet(big('0')), Inet_Addr(), false), 0) << c.name;
    for (const auto& [tag, priority] : c.queued) {
      ASSERT_EQ(handler->send(packet(big(tag), priority), Inet_Addr(), false), 0) << c.name;
    }
    // Each completion must start exactly one new write until every expected packet is out; the
    // last completion empties the queue.
    while (handler->writes.size() < 1 + std::string(c.want).size()) {
      const size_t before = handler->writes.size();
      handler->complete_write();
      ASSERT_EQ(handler->writes.size(), before + 1) << c.name;
    }
    handler->complete_write();
    EXPECT_EQ(tags_of(handler->writes), std::string("0") + c.want) << c.name;
    EXPECT_EQ(handler->write_queue_size(), 0u) << c.name;
    // Dropped entries are never reported either.
    EXPECT_EQ(sent.reports.size(), 1 + std::string(c.want).size()) << c.name;
  }
}

TEST(Handler_Write, TcpBatchesQueuedPacketsUpTo8192Bytes) {
  auto handler = Fake_Handler::make();
  handler->connect();
  // Written at once; the 100 packets after it queue behind this write.
  handler->send(packet("first"), Inet_Addr(), false);
  std::string expected;
  // Expected batch split: 81 packets make 8100 bytes, still under 8192, so the first batch takes
  // 82 packets (8200 bytes) and the second takes the other 18.
  for (int i = 0; i < 100; ++i) {
    // 100 bytes each, distinct, so that an overwrite would show.
    std::string bytes(100, static_cast<char>('A' + i % 26));
    bytes[0] = static_cast<char>('0' + i % 10);
    handler->send(packet(bytes), Inet_Addr(), false);
    expected += bytes;
  }
  ASSERT_EQ(handler->writes.size(), 1u);
  EXPECT_EQ(handler->writes[0].bytes, "first");

  handler->complete_write();
  ASSERT_EQ(handler->writes.size(), 2u);
  // 82 packets: the first size at or above 8192.
  EXPECT_EQ(handler->writes[1].bytes, expected.substr(0, 8200));
  handler->complete_write();
  ASSERT_EQ(handler->writes.size(), 3u);
  EXPECT_EQ(handler->writes[2].bytes, expected.substr(8200));
  // Once the queue is empty, a completion starts no further write.
  handler->complete_write();
  EXPECT_EQ(handler->writes.size(), 3u);
}

TEST(Handler_Write, UdpWritesOneDatagramPerPacketToItsAddress) {
  auto handler = Fake_Handler::make(k_kind_udp, nullptr, k_flag_udp);
  handler->connect();
  // The first send is written at once; the other two wait, each keeping its own address.
  handler->send(packet("one"), Inet_Addr("10.0.0.1", 1), false);
  handler->send(packet("two"), Inet_Addr("10.0.0.2", 2), false);
  handler->send(packet("three"), Inet_Addr("10.0.0.3", 3), false);
  ASSERT_EQ(handler->writes.size(), 1u);
  // A send error does not close a datagram endpoint.
  handler->complete_write(make_error_code(boost::asio::error::host_unreachable));
  handler->complete_write();
  handler->complete_write();
  ASSERT_EQ(handler->writes.size(), 3u);
  EXPECT_EQ(handler->writes[1].bytes, "two");
  EXPECT_EQ(handler->writes[1].address.to_string(), "10.0.0.2:2");
  EXPECT_EQ(handler->writes[2].bytes, "three");
  EXPECT_EQ(handler->writes[2].address.to_string(), "10.0.0.3:3");
  EXPECT_EQ(handler->state(), k_handler_connected);
}

TEST(Handler_Write, SendReportsEachPacketAndEncoderFailures) {
  auto handler = Fake_Handler::make();
  Sent_Recorder sent;
  handler->set_on_sent(sent.callback());
  handler->connect();

  auto broken = packet("never");
  // Makes this packet's encoding fail.
  broken->set_fail(true);
  // Nothing encoded: the encoder's result comes back and nothing is written.
  EXPECT_EQ(handler->send(broken, Inet_Addr(), false), -1);
  EXPECT_TRUE(handler->writes.empty());
  ASSERT_EQ(sent.reports.size(), 1u);
  // The failure is also reported through the send callback.
  EXPECT_TRUE(sent.reports[0].error);

  EXPECT_EQ(handler->send(packet("ok"), Inet_Addr(), false), 0);
  // A packet is reported when it is encoded and written; the ones that only queue are reported
  // later, when their turn comes.
  EXPECT_FALSE(sent.reports[1].error);
  ASSERT_EQ(handler->writes.size(), 1u);

  auto broken_queued = packet("never2");
  broken_queued->set_fail(true);
  // This one queues behind "ok"; its failure is reported when the write completes, and "later" is
  // written in its place.
  handler->send(broken_queued, Inet_Addr(), false);
  handler->send(packet("later"), Inet_Addr(), false);
  handler->complete_write();
  ASSERT_EQ(sent.reports.size(), 4u);
  EXPECT_TRUE(sent.reports[2].error);
  EXPECT_FALSE(sent.reports[3].error);
  ASSERT_EQ(handler->writes.size(), 2u);
  EXPECT_EQ(handler->writes[1].bytes, "later");
}

TEST(Handler_Write, TcpWriteErrorTearsDown) {
  auto handler = Fake_Handler::make();
  handler->connect();
  handler->send(packet("a"), Inet_Addr(), false);
  handler->complete_write(make_error_code(boost::asio::error::broken_pipe));
  EXPECT_EQ(handler->state(), k_handler_closed);
}

// --- teardown ----------------------------------------------------------------

TEST(Handler_Teardown, ReportsQueuedPacketsWith10054InPriorityOrder) {
  // A typed null pointer for the connection manager argument.
  Connection_Manager* no_manager = nullptr;
  auto handler = Fake_Handler::make(k_kind_tcp, no_manager);
  Sent_Recorder sent;
  std::vector<Error> closed;
  handler->set_on_sent(sent.callback());
  handler->set_on_closed([&](const Error& error) { closed.push_back(error); });
  handler->connect();
  // The big packet is written and reported at once; a, n and b queue behind it.
  handler->send(packet(big('0')), Inet_Addr(), false);
  handler->send(packet("a", 5), Inet_Addr(), false);
  // Negative priority: this entry is never reported, not even at teardown.
  handler->send(packet("n", -3), Inet_Addr(), false);
  handler->send(packet("b", 9), Inet_Addr(), false);
  ASSERT_EQ(sent.reports.size(), 1u);

  const std::weak_ptr<Fake_Handler> weak = handler;
  handler->teardown(make_error_code(boost::asio::error::eof));
  // Only b and a are reported, highest priority first, both with the connection-reset error.
  ASSERT_EQ(sent.reports.size(), 3u);
  for (size_t i = 1; i < 3; ++i) {
    // The raw value and the generic connection_reset condition both have to match.
    EXPECT_EQ(sent.reports[i].error.value(), k_error_connection_reset) << i;
    EXPECT_EQ(sent.reports[i].error, std::errc::connection_reset) << i;
  }
  EXPECT_EQ(sent.bytes_of(1), "b");
  EXPECT_EQ(sent.bytes_of(2), "a");
  ASSERT_EQ(closed.size(), 1u);
  EXPECT_EQ(closed[0], boost::asio::error::eof);
  EXPECT_EQ(handler->state(), k_handler_closed);
  EXPECT_EQ(handler->write_queue_size(), 0u);
  // Teardown also drops both callbacks.
  EXPECT_FALSE(handler->has_on_data());
  EXPECT_FALSE(handler->has_on_sent());

  // Only the close of the socket is repeated by a second teardown.
  handler->teardown(Error());
  EXPECT_EQ(closed.size(), 1u);
  EXPECT_EQ(handler->sockets_closed, 2);

  // The self-reference is gone: the last outside reference destroys it, and
  // the write completing late finds it closed.
  handler->complete_write();
  handler.reset();
  EXPECT_TRUE(weak.expired());
}

TEST(Handler_Teardown, PartnerIsKeptUntilDestruction) {
  auto token = std::make_shared<int>(7);
  std::weak_ptr<int> watch = token;
  {
    auto handler = Fake_Handler::make();
    // The handler takes the only strong reference to the token.
    handler->set_partner(std::move(token));
    EXPECT_TRUE(handler->has_partner());
    handler->connect();
    handler->teardown(Error());
    // Teardown does not release the partner; only destroying the handler at the end of this scope
    // does.
    EXPECT_FALSE(watch.expired());
  }
  EXPECT_TRUE(watch.expired());
}

}  // namespace
}  // namespace qz::common::nal
