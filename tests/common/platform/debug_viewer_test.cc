/*
 * Drives a Debug_Viewer channel against a Fake_Debug_Viewer bound under a test-unique name, and
 * checks each send's status code against the records the fake receives. Every record is a 32-byte
 * header, the text and four zero bytes. The tests cover the exact layout and the size limit. They
 * also cover a single lookup of the viewer until use_endpoint asks for another, the channel
 * staying off after a failed send, and records arriving whole from concurrent senders.
 */
#include "common/platform/debug_viewer.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/platform/fake_debug_viewer.h"

namespace qz::common::platform {
namespace {

using Bytes = std::vector<unsigned char>;
using test::Fake_Debug_Viewer;

// Appends the text and four zero bytes to a hand-written header, giving the whole record the
// viewer should get.
Bytes with_text(Bytes header, const std::string& text) {
  header.insert(header.end(), text.begin(), text.end());
  header.insert(header.end(), {0, 0, 0, 0});
  return header;
}

TEST(Debug_Viewer, ViewerReceivesByteExactRecords) {
  // Written out by hand so that the layout is checked, not recomputed.
  static const struct {
    int32_t level;
    const char* text;
    Bytes header;
  } k_cases[] = {
      {4, "warn!\n", {0x47, 0x41, 0x49, 0x44, 1,    0,    0,    0,    42, 0, 0, 0, 0, 0, 0, 0,  //
                      4,    0,    0,    0,    0x00, 0x00, 0xFF, 0x00, 1,  0, 0, 0, 6, 0, 0, 0}},
      {2, "ok", {0x47, 0x41, 0x49, 0x44, 1,    0,    0,    0,    38, 0, 0, 0, 0, 0, 0, 0,  //
                 2,    0,    0,    0,    0x00, 0xFF, 0x00, 0x00, 1,  0, 0, 0, 2, 0, 0, 0}},
      {8, "e", {0x47, 0x41, 0x49, 0x44, 1,    0,    0,    0,    37, 0, 0, 0, 0, 0, 0, 0,  //
                8,    0,    0,    0,    0xFF, 0x00, 0x00, 0x00, 1,  0, 0, 0, 1, 0, 0, 0}},
      {1, "debug", {0x47, 0x41, 0x49, 0x44, 1, 0, 0, 0, 41, 0, 0, 0, 0, 0, 0, 0,  //
                    1,    0,    0,    0,    0, 0, 0, 0, 0,  0, 0, 0, 5, 0, 0, 0}},
      {16, "", {0x47, 0x41, 0x49, 0x44, 1, 0, 0, 0, 36, 0, 0, 0, 0, 0, 0, 0,  //
                16,   0,    0,    0,    0, 0, 0, 0, 0,  0, 0, 0, 0, 0, 0, 0}},
  };
  Fake_Debug_Viewer viewer;
  ASSERT_TRUE(viewer.bound());
  Debug_Viewer channel(viewer.name());
  for (const auto& c : k_cases) {
    // Each send is checked first by its status, then by the exact bytes the fake received;
    // receive() waits for the next record.
    EXPECT_EQ(channel.send(c.level, c.text), k_viewer_sent) << c.text;
    EXPECT_EQ(viewer.receive(), with_text(c.header, c.text)) << "level " << c.level;
  }
}

TEST(Debug_Viewer, RecordsOf64000BytesOrMoreAreNotSent) {
  Fake_Debug_Viewer viewer;
  ASSERT_TRUE(viewer.bound());
  Debug_Viewer channel(viewer.name());

  // 63963 characters plus the 32-byte header and the four trailing bytes make 63999, the largest
  // record below 64000.
  const std::string largest(63963, 'a');
  ASSERT_EQ(channel.send(2, largest), k_viewer_sent);
  const Bytes received = viewer.receive();
  ASSERT_EQ(received.size(), 63999u);
  EXPECT_EQ(std::string(received.begin() + 32, received.end() - 4), largest);

  // One more character gives exactly 64000 bytes, so the limit counts the whole record and not
  // just the text.
  EXPECT_EQ(channel.send(2, std::string(63964, 'b')), k_viewer_too_long);
  EXPECT_EQ(channel.send(2, std::string(70000, 'c')), k_viewer_too_long);
  EXPECT_FALSE(viewer.pending()) << "a refused line must not reach the viewer";
  // The channel is still on.
  EXPECT_EQ(channel.send(2, "next"), k_viewer_sent);
  // 32 + 4 + 4 bytes for "next".
  EXPECT_EQ(viewer.receive().size(), 40u);
}

TEST(Debug_Viewer, LooksForTheViewerOnceOnly) {
  const std::string name = Fake_Debug_Viewer::unique_name();
  Debug_Viewer channel(name);
  // Nothing is bound under this fresh name, so the first send finds no viewer.
  EXPECT_EQ(channel.send(2, "nobody there"), k_viewer_absent);
  // A viewer that appears later is not looked for again.
  Fake_Debug_Viewer late(name);
  ASSERT_TRUE(late.bound());
  EXPECT_EQ(channel.send(2, "still off"), k_viewer_absent);
  EXPECT_FALSE(late.pending());

  // Until the owner asks for a new discovery.
  channel.use_endpoint(name);
  EXPECT_EQ(channel.send(2, "found"), k_viewer_sent);
  // 32 + the five letters of "found" + 4.
  EXPECT_EQ(late.receive().size(), 41u);
}

TEST(Debug_Viewer, ViewerThatGoesAwayIsForgotten) {
  auto viewer = std::make_unique<Fake_Debug_Viewer>();
  ASSERT_TRUE(viewer->bound());
  const std::string name = viewer->name();
  Debug_Viewer channel(name);
  ASSERT_EQ(channel.send(4, "hello"), k_viewer_sent);
  // Destroying the fake closes its socket while the channel still points at it.
  viewer.reset();

  // The failure is reported once as send_failed; after it the channel answers absent, as if no
  // viewer had been found.
  EXPECT_EQ(channel.send(4, "into the void"), k_viewer_send_failed);
  // A new viewer under the same name is not found: the channel stays off.
  Fake_Debug_Viewer successor(name);
  ASSERT_TRUE(successor.bound());
  EXPECT_EQ(channel.send(4, "later"), k_viewer_absent);
  EXPECT_FALSE(successor.pending());
}

TEST(Debug_Viewer, LinesFromSeveralThreadsArriveWhole) {
  Fake_Debug_Viewer viewer;
  ASSERT_TRUE(viewer.bound());
  Debug_Viewer channel(viewer.name());
  constexpr int k_threads = 4;
  constexpr int k_lines = 50;
  std::vector<std::thread> senders;
  for (int t = 0; t < k_threads; ++t) {
    senders.emplace_back([&, t] {
      for (int i = 0; i < k_lines; ++i) {
        // Thread t sends 100 + t * 1000 copies of its letter: 100, 1100, 2100 or 3100 bytes.
        channel.send(2, std::string(100 + t * 1000, static_cast<char>('a' + t)));
      }
    });
  }
  // Received while the senders run: the viewer's queue is short and a
  // sender waits for room, as it would for a busy viewer.
  int per_thread[k_threads] = {};
  for (int n = 0; n < k_threads * k_lines; ++n) {
    const Bytes record = viewer.receive();
    // 136 is the shortest record: 32 + 100 + 4.
    ASSERT_GE(record.size(), 136u);
    // Byte 32 is the first text character, and so names the sending thread.
    const int t = record[32] - 'a';
    ASSERT_TRUE(t >= 0 && t < k_threads);
    const std::string text(100 + t * 1000, static_cast<char>('a' + t));
    // A mixed or truncated record would differ from the one debug_viewer_record builds for the
    // same level and text.
    ASSERT_EQ(record, debug_viewer_record(2, text));
    ++per_thread[t];
  }
  // Joining only after all 200 records are read lets senders wait on the fake's short queue
  // without deadlock.
  for (auto& sender : senders) sender.join();
  for (int t = 0; t < k_threads; ++t) EXPECT_EQ(per_thread[t], k_lines);
}

}  // namespace
}  // namespace qz::common::platform
