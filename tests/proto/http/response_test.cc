/*
 * Tests the HTTP response type in both directions. It parses start lines and whole messages from a
 * test buffer built from the text, and it builds responses with setters and writes them with
 * format_start_line, to_string and to_mb. The round-trip tests parse serialised output a second
 * time and compare status, headers and body with the first parse. The to_mb tests check how the
 * output block is replaced, grown out of borrowed storage, or left empty when the keep argument is
 * refused.
 */
#include "proto/http/response.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "common/memory_block.h"
#include "support/pairs.h"
#include "support/split_feed.h"

namespace qz::proto::http {
namespace {

using test::Exact_Buffer;

// Copies the text into a test buffer and decodes it with from_mb, passing 0 as the third argument.
// The tests read the result as 0 for success.
int parse(Response& response, const std::string& text) {
  const Exact_Buffer buffer(text);
  return response.from_mb(buffer.data(), buffer.size(), 0);
}

TEST(Response, StartLines) {
  // Each case gives the expected parse_start_line result. Accepted lines use statuses 100 through
  // 599, blanks or tabs as separators, leading blanks, and a leading plus sign. The 4294967496
  // case is 2^32 + 200, so a parser that narrowed the status before checking its range would see
  // 200 and wrongly accept it.
  static const struct {
    const char* line;
    int want;
    int status = 0;
    bool minor_one = false;
  } k_cases[] = {
      {"HTTP/1.1 404 Not Found", 0, 404, true},
      {"HTTP/1.0 200 OK", 0, 200, false},
      {"  HTTP/1.1\t100\tContinue", 0, 100, true},
      {"HTTP/1.1 599 X", 0, 599, true},
      {"HTTP/1.1 +200 OK", 0, 200, true},
      {"HTTP/1.1 600 X", -1},
      {"HTTP/1.1 99 X", -1},
      {"HTTP/1.1 -200 OK", -1},
      {"HTTP/1.1 4294967496 OK", -1},  // 2^32 + 200 must not wrap into range
      {"HTTP/1.1 204", -1},            // the reason word is one of the five fields
      {"HTTP/1.1 OK", -1},
      {"HTTP/2.0 200 OK", -1},
      {"HTTP/1.2 200 OK", -1},
      {"HTTPS/1.1 200 OK", -1},
      {"ICY 200 OK", -1},
      {"", -1},
  };
  for (const auto& c : k_cases) {
    Response r;
    EXPECT_EQ(r.parse_start_line(c.line), c.want) << c.line;
    // Status and version are compared only for accepted lines. What a rejected line leaves in them
    // is not checked.
    if (c.want != 0) continue;
    EXPECT_EQ(r.status(), c.status) << c.line;
    EXPECT_EQ(r.minor_version_one(), c.minor_one) << c.line;
  }
}

TEST(Response, ParsesHeadersAndBody) {
  const std::string head = "HTTP/1.1 302 Moved\r\nLocation: http://h/\r\nContent-Length: 2\r\n\r\n";
  Response r;
  // The head declares two body bytes, so "ok" is the body and the trailing "GET" is not taken.
  // size() is the head length plus 2, so any bytes past it are left for what follows.
  ASSERT_EQ(parse(r, head + "okGET"), 0);
  EXPECT_EQ(r.status(), 302);
  ASSERT_NE(r.get_header("Location"), nullptr);
  EXPECT_EQ(*r.get_header("Location"), "http://h/");
  EXPECT_EQ(r.body_view(), "ok");
  EXPECT_EQ(r.size(), static_cast<int>(head.size()) + 2);
  EXPECT_EQ(r.direction(), k_direction_response);
}

TEST(Response, ReasonPhrases) {
  static const struct {
    int status;
    const char* reason;
  } k_cases[] = {
      {200, "OK"},
      {201, "Created"},
      {202, "Accepted"},
      {204, "No Content"},
      {300, "Multiple Choices"},
      {301, "Moved Permanently"},
      {302, "Moved Temporarily"},
      {304, "Not Modified"},
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {501, "Not Implemented"},
      {502, "Bad Gateway"},
      {503, "Service Unavailable"},
      {418, "Internal Server Error"},
      {500, "Internal Server Error"},
      {0, "Internal Server Error"},
  };
  // The same line string is reused for both calls, and each expectation holds only the new line,
  // so format_start_line replaces what the string held. The default version is 1.0;
  // set_minor_version_one(true) switches it to 1.1. Statuses without a phrase of their own, such
  // as 418 and 0, get "Internal Server Error".
  for (const auto& c : k_cases) {
    Response r;
    r.set_status(c.status);
    std::string line;
    r.format_start_line(line);
    EXPECT_EQ(line, "HTTP/1.0 " + std::to_string(c.status) + " " + c.reason + "\r\n");
    r.set_minor_version_one(true);
    r.format_start_line(line);
    EXPECT_EQ(line, "HTTP/1.1 " + std::to_string(c.status) + " " + c.reason + "\r\n");
  }
}

// The answer the service builds for "/crossdomain.xml".
std::unique_ptr<Response> policy_response(const std::string& body) {
  // Headers are set in a fixed order, and the body size is also declared as Content-Length. The
  // serialisation test depends on that order, and the to_mb tests depend on body length equalling
  // the declared length.
  auto r = std::make_unique<Response>();
  r->set_minor_version_one(true);
  r->set_header("Content-Type", "text/xml");
  r->set_header("Cache-Control", "private,max-age=0");
  r->set_header("Expires", "-1");
  r->set_header("Server", "ZODIDO");
  r->set_body(body.data(), body.size());
  r->set_content_length(static_cast<int64_t>(body.size()));
  return r;
}

TEST(Response, SerialisesInOrderWithThePragmaLineLast) {
  auto r = policy_response("<a/>");
  r->set_pragma("no-cache", nullptr);
  r->set_pragma("b", "2");
  r->set_pragma("a", "");
  const std::string head =
      "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nCache-Control: private,max-age=0\r\n"
      "Expires: -1\r\nServer: ZODIDO\r\nContent-Length: 4\r\nPragma: a, b=2, no-cache\r\n\r\n";
  EXPECT_EQ(r->to_string(1), head + "<a/>");
  EXPECT_EQ(r->to_string(0), head);
}

// Pragmas whose keys are blanks only would be written as a "Pragma" line
// that reads back as an ordinary, empty header: the round trip would change
// the headers. Such a line is left out; the headers survive.
TEST(Response, BlankPragmasDoNotComeBackAsAHeader) {
  static const struct {
    const char* name;
    std::string text;
  } k_cases[] = {
      {"blank keys", "HTTP/1.1 200 OK\r\nPragma: ,  ,= , \nA: b\r\n\r\n"},
      // The fuzzer's find: bare CR and LF inside the header lines as well.
      {"found by fuzzing",
       std::string("HTTP/1. 0503 Busy\r\nPragma: ,  ,= , \nP\rragm,a:f\351T / HTTtter: \025\r\n"
                   "\n\r\n")},
  };
  // Each text is parsed, written with to_string(1) and parsed again. The second parse must give
  // the same status and the same header names and values in the same order.
  for (const auto& c : k_cases) {
    Response first;
    ASSERT_EQ(parse(first, c.text), 0) << c.name;
    Response again;
    ASSERT_EQ(parse(again, first.to_string(1)), 0) << c.name;
    EXPECT_EQ(again.status(), first.status()) << c.name;
    ASSERT_EQ(again.headers().size(), first.headers().size()) << c.name;
    for (auto i = first.headers().begin(), j = again.headers().begin(); i != first.headers().end();
         ++i, ++j) {
      EXPECT_EQ(i->first, j->first) << c.name;
      EXPECT_EQ(i->second, j->second) << c.name;
    }
  }
  // Not blank: written as ever.
  Response kept;
  kept.set_pragma(" a", "");
  EXPECT_NE(kept.to_string(0).find("Pragma:  a\r\n"), std::string::npos);
}

TEST(Response, ToMbEncodesIntoTheCallersBlock) {
  const std::string body("policy\0", 7);  // the service sends a trailing zero
  auto r = policy_response(body);
  common::Scoped_Memory_Block out;
  // to_mb returns the number of bytes it wrote, and they must equal to_string(1). The body is 7
  // bytes including its zero and matches the declared length, so size() and total_size() both
  // equal n.
  const int n = r->to_mb(*out, 0);
  const std::string encoded = r->to_string(1);
  ASSERT_EQ(n, static_cast<int>(encoded.size()));
  EXPECT_EQ(std::string(out->start, out->end), encoded);
  EXPECT_EQ(r->size(), n);
  EXPECT_EQ(r->total_size(), n);  // body length == content length

  // The encoding parses back to the same message.
  Response back;
  ASSERT_EQ(parse(back, encoded), 0);
  EXPECT_EQ(back.status(), 200);
  EXPECT_EQ(test::pairs(back.headers()), test::pairs(r->headers()));
  EXPECT_EQ(back.body_view(), body);
}

TEST(Response, ToMbReplacesWhatTheBlockHeld) {
  Response r;
  r.set_status(302);
  r.set_header("Location", "/x");
  common::Scoped_Memory_Block out;
  const std::string stale(300, '#');
  // The block starts with 300 stale bytes. After to_mb with keep 0 it holds only the new encoding,
  // and the return equals its size. No Content-Length was set, so no such header appears.
  ASSERT_TRUE(out->assign(stale.data(), stale.size()));
  const int n = r.to_mb(*out, 0);
  EXPECT_EQ(std::string(out->start, out->end),
            "HTTP/1.0 302 Moved Temporarily\r\nLocation: /x\r\n\r\n");
  EXPECT_EQ(n, out->size());
}

TEST(Response, ToMbRefusesANegativeKeep) {
  Response r;
  common::Scoped_Memory_Block out;
  // A keep of -1 is refused with -1, and nothing is written into the block.
  EXPECT_EQ(r.to_mb(*out, -1), -1);
  EXPECT_TRUE(out->empty());
}

TEST(Response, ToMbGrowsABorrowedBlockIntoAnOwnedCopy) {
  auto r = policy_response(std::string(2000, 'p'));
  char small[16];
  common::Memory_Block out;
  // The block wraps a 16-byte stack array that it does not own. Encoding more than 2000 bytes must
  // move it to owned storage whose capacity is a multiple of 1024. Because this is a plain
  // Memory_Block and not the scoped kind, it is released explicitly at the end.
  out.wrap(small, sizeof small);
  const int n = r->to_mb(out, 0);
  EXPECT_GT(n, 2000);
  EXPECT_TRUE(out.owned);
  EXPECT_EQ(out.capacity % 1024, 0);
  EXPECT_EQ(std::string(out.start, out.end), r->to_string(1));
  out.release();
}

TEST(Response, TotalSizeCountsTheDeclaredLength) {
  // A HEAD-style answer: a declared length without the body bytes.
  Response r;
  r.set_content_length(500);
  common::Scoped_Memory_Block out;
  // total_size adds the declared Content-Length to the encoded size. With no body bytes and a
  // length of 500, it is n + 500.
  const int n = r.to_mb(*out, 0);
  EXPECT_EQ(r.total_size(), n + 500);
}

TEST(Response, EveryPrefixOfAnAnswer) {
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\n";
  const std::string message = head + "abcd";
  // The head is 17 + 19 + 2 = 38 bytes. Each cut below 38 fails with -1. Cuts 38 through 41 parse
  // with an empty body_view, and only the full 42 bytes yield "abcd". So a body that has not fully
  // arrived is reported as empty, not as an error.
  test::for_each_prefix(message, [&](size_t cut, const Exact_Buffer& prefix) {
    Response r;
    const int result = r.parse(prefix.data(), prefix.size(), k_max_body, 0);
    EXPECT_EQ(result, cut < head.size() ? -1 : 0) << cut;
    if (result == 0) {
      EXPECT_EQ(r.body_view(), cut == message.size() ? "abcd" : "") << cut;
    }
  });
}

}  // namespace
}  // namespace qz::proto::http
