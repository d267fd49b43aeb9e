/*
 * Checks how the HTTP decoder frames a byte stream. Each input goes through an Exact_Buffer into
 * the shared decoder instance. Each test checks the result: 1 when a packet was cut off, 0 when
 * more bytes are needed, -1 when the bytes are refused. Where a packet is cut, it also checks how
 * many bytes it spans. The cases cover method recognition, the header-size limit and how a
 * Content-Length header decides whether the body is waited for.
 */
#include "common/pam/http_decoder.h"

#include <gtest/gtest.h>

#include <string>

#include "proto/http/request.h"
#include "proto/http/response.h"
#include "support/split_feed.h"

namespace qz::common::pam {
namespace {

using test::Exact_Buffer;

// Calls the decoder with flags 0 on the whole string. The packet is copied out only when `out` is
// given, so tests that check only the result pass nothing.
int32_t decode(const std::string& bytes, std::shared_ptr<Packet>* out = nullptr) {
  const Exact_Buffer buffer(bytes);
  std::shared_ptr<Packet> packet;
  const int32_t result = Http_Decoder::instance()->decode(buffer.data(), buffer.size(), 0, packet);
  if (out != nullptr) *out = packet;
  return result;
}

TEST(Http_Decoder, RecognisesMethodsAndWaitsForWholeHeaders) {
  // Inputs shorter than 10 bytes always wait, so the nine-byte "GET / HTT" gives 0 before any
  // method is checked. The 11-byte inputs "HELLO WORLD" and the binary "QZ" frame are long enough
  // to be judged, and both are refused.
  const struct {
    std::string bytes;
    int32_t want;
  } k_cases[] = {
      {"GET / HTT", 0},  // nine bytes
      {"HELLO WORLD", -1},
      {std::string("QZ\x00\x06\x00\x00\x00\x0b"
                   "abc",
                   11),
       -1},
      {"GET / HTTP/1.1\r\nHost: a\r\n", 0},
      {"GET / HTTP/1.1\r\nHost: a\r\n\r\n", 1},
      {"GET / HTTP/1.0\n\n", 1},
      {"get / HTTP/1.1\r\n\r\n", -1},  // methods are upper case
      {"ZEF-SEARCH / HTTP/1.1\r\n\r\n", 1},
      {"ZEF-SEAR", 0},  // fewer than 10 bytes: wait before looking
      // Only 8 characters are compared, but the parser knows no such method.
      {"ZEF-SEARX / HTTP/1.1\r\n\r\n", -1},
      {"DELETE / HTTP/1.1\r\n\r\n", 1},
      {"OPTIONS * HTTP/1.1\r\n\r\n", 1},
      {"HTTP/1.1 200 OK\r\n\r\n", 1},
      {"POST /x HTTP/1.1\r\nContent-Length: abc\r\n\r\n", -1},
      {"POST /x HTTP/1.1\r\nContent-Length 4\r\n\r\nabcd", -1},  // the scan needs its ":"
  };
  for (const auto& c : k_cases) EXPECT_EQ(decode(c.bytes), c.want) << c.bytes;
}

// The declared length is that of the request's own "Content-Length" header
// line: the name elsewhere (the request line, another header, a request
// pipelined behind) neither delays nor breaks the request.
TEST(Http_Decoder, ContentLengthCountsOnlyAsAHeaderLineOfTheRequest) {
  // `size` is the expected packet length. For "any case" it is 40: the 17-byte request line, the
  // 19-byte header line, the 2-byte blank line and the 2-byte body "ab".
  static const struct {
    const char* name;
    std::string bytes;
    int32_t want;
    int32_t size;  // of the packet cut off, when one is
  } k_cases[] = {
      {"in the target", "GET /x?Content-Length:100 HTTP/1.1\r\n\r\n", 1, 38},
      {"in another name", "GET / HTTP/1.1\r\nX-Content-Length: abc\r\n\r\n", 1, 41},
      {"in a value", "GET / HTTP/1.1\r\nX-A: Content-Length: 9\r\n\r\n", 1, 42},
      {"in the request behind",
       "GET / HTTP/1.1\r\n\r\nPOST / HTTP/1.1\r\nContent-Length: abc\r\n\r\n", 1, 18},
      {"any case", "POST / HTTP/1.1\r\ncontent-LENGTH: 2\r\n\r\nab", 1, 40},
      {"spaces before the colon", "POST / HTTP/1.1\r\nContent-Length : 2\r\n\r\nab", 1, 41},
      {"waits for its own body", "POST / HTTP/1.1\r\nContent-Length: 2\r\n\r\na", 0, 0},
  };
  for (const auto& c : k_cases) {
    std::shared_ptr<Packet> packet;
    ASSERT_EQ(decode(c.bytes, &packet), c.want) << c.name;
    // Sizes are checked only when a packet is cut. In "in the request behind", the 18 covers only
    // the first "GET / HTTP/1.1\r\n\r\n", so the broken header of the POST behind it is never
    // read.
    if (c.want == 1) {
      EXPECT_EQ(packet->size(), c.size) << c.name;
    }
  }
}

// The cut-off is exact. 8191 bytes with no blank line still wait; one byte more is refused.
TEST(Http_Decoder, HeaderWithoutBlankLineIsRefusedFrom8192Bytes) {
  const std::string start = "GET /" + std::string(8200, 'a');
  EXPECT_EQ(decode(start.substr(0, 8191)), 0);
  EXPECT_EQ(decode(start.substr(0, 8192)), -1);
}

TEST(Http_Decoder, WaitsForSmallBodiesAndCutsTheWholeMessage) {
  const std::string message = "POST /x HTTP/1.1\r\nContent-Length: 4\r\n\r\nabcd";
  // Feeds every prefix of the POST followed by a pipelined GET. Prefixes shorter than the 43-byte
  // POST (18 + 19 + 2 + 4) wait. Every longer prefix yields exactly those 43 bytes, however much
  // of the GET follows.
  test::for_each_prefix(
      message + "GET / HTTP/1.1\r\n\r\n", [&](size_t cut, const Exact_Buffer& prefix) {
        std::shared_ptr<Packet> packet;
        const int32_t result =
            Http_Decoder::instance()->decode(prefix.data(), prefix.size(), 0, packet);
        if (cut < message.size()) {
          EXPECT_EQ(result, 0) << cut;
        } else {
          ASSERT_EQ(result, 1) << cut;
          EXPECT_EQ(packet->size(), static_cast<int32_t>(message.size()));
          auto* request = dynamic_cast<proto::http::Request*>(packet.get());
          ASSERT_NE(request, nullptr);
          EXPECT_EQ(request->body_view(), "abcd");
        }
      });
}

TEST(Http_Decoder, LargeBodiesAreNotWaitedFor) {
  // The header block here is 42 bytes. Content-Length 9000 makes the decoder return 1 at once with
  // only those 42 bytes, not wait for the body.
  const std::string header = "POST /x HTTP/1.1\r\nContent-Length: 9000\r\n\r\n";
  std::shared_ptr<Packet> packet;
  ASSERT_EQ(decode(header + "partial body", &packet), 1);
  // Only the header block is taken: the body is not read.
  EXPECT_EQ(packet->size(), static_cast<int32_t>(header.size()));
}

TEST(Http_Decoder, ResponsesAndRequestsByTheirFirstBytes) {
  std::shared_ptr<Packet> packet;
  // A message starting with "HTTP/" decodes as a Response carrying its status code. A message
  // starting with a method decodes as a Request.
  ASSERT_EQ(decode("HTTP/1.0 404 Not Found\r\n\r\n", &packet), 1);
  auto* response = dynamic_cast<proto::http::Response*>(packet.get());
  ASSERT_NE(response, nullptr);
  EXPECT_EQ(response->status(), 404);
  ASSERT_EQ(decode("GET /crossdomain.xml HTTP/1.1\r\n\r\n", &packet), 1);
  EXPECT_NE(dynamic_cast<proto::http::Request*>(packet.get()), nullptr);
}

}  // namespace
}  // namespace qz::common::pam
