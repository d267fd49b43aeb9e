/*
 * Exercises Request, which parses and builds HTTP requests. parse reads a start line, then header
 * lines up to a blank line, then a body sized by Content-Length, and returns 0 or -1. size()
 * counts the bytes used, and total_size() is what the whole message takes. parse_start_line and
 * parse_header_line parse single lines. Building goes the other way: set_method, set_path,
 * set_param and set_header fill a request, rebuild_uri or format_start_line composes the URI, and
 * to_string(1) writes the whole message while to_string(0) leaves out the body.
 */
#include "proto/http/request.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "support/pairs.h"
#include "support/split_feed.h"

namespace qz::proto::http {
namespace {

using test::Exact_Buffer;
using test::pairs;
using test::Pairs;

// Parses text from storage of exactly its size plus the terminating zero.
int parse(Request& request, const std::string& text, int32_t max_body = k_max_body) {
  // The copy sits in storage of exactly the text's size plus a zero, so any read past the end
  // lands outside it.
  const Exact_Buffer buffer(text);
  return request.parse(buffer.data(), buffer.size(), max_body, 0);
}

TEST(Request, TypicalGet) {
  Request r;
  ASSERT_EQ(parse(r, "GET /a?x=1&y HTTP/1.1\r\nHost: h\r\n\r\n"), 0);
  EXPECT_EQ(r.method(), k_method_get);
  EXPECT_EQ(r.uri(), "/a?x=1&y");
  EXPECT_EQ(r.path(), "/a");
  EXPECT_EQ(pairs(r.params()), (Pairs{{"x", "1"}, {"y", ""}}));
  ASSERT_NE(r.get_param("x"), nullptr);
  EXPECT_EQ(*r.get_param("x"), "1");
  EXPECT_EQ(r.get_param("z"), nullptr);
  EXPECT_TRUE(r.minor_version_one());
  // 34 is the whole text: 23 bytes of start line, 9 for "Host: h\r\n" and 2 for the blank line.
  // total_size matches because there is no body.
  EXPECT_EQ(r.size(), 34);
  EXPECT_EQ(r.total_size(), 34);
  EXPECT_EQ(pairs(r.headers()), (Pairs{{"Host", "h"}}));
  EXPECT_EQ(r.body().size(), 0);
  EXPECT_EQ(r.protocol(), common::k_protocol_http);
  EXPECT_EQ(r.priority(), 127);
  EXPECT_EQ(r.direction(), k_direction_request);
}

TEST(Request, StartLines) {
  const std::string long_uri(1023, 'u');
  static const struct {
    std::string line;
    int want;
    int method = 0;
    bool minor_one = false;
    std::string uri = "";
  } k_cases[] = {
      {"GET / HTTP/1.1", 0, k_method_get, true, "/"},
      {"GET / HTTP/1.0", 0, k_method_get, false, "/"},
      {"get / HTTP/1.1", -1},  // method names are case-sensitive
      {"GETX / HTTP/1.1", -1},
      {"GET / HTTP/2.0", -1},
      {"GET / HTTP/1.2", -1},
      {"GET / HTTP/0.9", -1},
      {"GET / HTTPS/1.1", -1},  // the protocol field holds four characters
      {"GET / HTT/1.1", -1},
      {"GET / XTTP/1.1", -1},
      {"GET / HTTP1.1", -1},
      {"GET /", -1},  // all five fields are needed
      {"GET / HTTP/1.", -1},
      {"GET / HTTP/+1.1", -1},
      {"GET / HTTP/1.10", 0, k_method_get, true, "/"},  // one digit is read
      {"GET\t/t\tHTTP/1.0", 0, k_method_get, false, "/t"},
      {"GET / HTTP/ 1.1", 0, k_method_get, true, "/"},  // numbers skip white space
      {"ZEF-SEARCH /s HTTP/1.0", 0, k_method_zef_search, false, "/s"},
      {"PUT http://h/p?q HTTP/1.1", 0, k_method_put, true, "http://h/p?q"},
      {"GET " + long_uri + " HTTP/1.1", 0, k_method_get, true, long_uri},
      // A longer URI is cut at 1023 and the scan goes on from the cut.
      {"GET " + long_uri + "x HTTP/1.1", -1},
      {"GET " + long_uri + "HTTP/1.0", 0, k_method_get, false, long_uri},
      {"ZEF-SEARCHXXXXXX / HTTP/1.1", -1},
  };
  // The line is read as five fields: method, URI, a four-character protocol, then major and minor
  // version numbers of one digit each. So "HTTPS" reads as "HTTP" and then fails on "S" where '/'
  // is expected, and "1.10" reads minor 1. A URI of 1024 characters is cut at 1023, leaving "x" to
  // be read as the protocol, which fails. With no space before "HTTP", the cut URI is followed by
  // "HTTP/1.0", which parses.
  for (const auto& c : k_cases) {
    Request r;
    EXPECT_EQ(r.parse_start_line(c.line), c.want) << c.line;
    if (c.want != 0) continue;
    EXPECT_EQ(r.method(), c.method) << c.line;
    EXPECT_EQ(r.minor_version_one(), c.minor_one) << c.line;
    EXPECT_EQ(r.uri(), c.uri) << c.line;
  }
}

TEST(Request, EveryMethodNameAndItsCode) {
  static const struct {
    const char* name;
    int code;
  } k_methods[] = {
      {"GET", 1},     {"HEAD", 2}, {"POST", 3},  {"DELETE", 4},   {"LINK", 5},        {"UNLINK", 6},
      {"OPTIONS", 7}, {"PUT", 8},  {"TRACE", 9}, {"CONNECT", 10}, {"ZEF-SEARCH", 11},
  };
  // Method codes run from 1 to 11 in this order, and method_name gives "BAD" outside that range,
  // as 0 and 12 show. format_start_line writes the parsed line back with CRLF.
  for (const auto& m : k_methods) {
    Request r;
    ASSERT_EQ(r.parse_start_line(std::string(m.name) + " /x HTTP/1.1"), 0) << m.name;
    EXPECT_EQ(r.method(), m.code) << m.name;
    EXPECT_STREQ(method_name(m.code), m.name);
    std::string line;
    r.format_start_line(line);
    EXPECT_EQ(line, std::string(m.name) + " /x HTTP/1.1\r\n");
  }
  EXPECT_STREQ(method_name(0), "BAD");
  EXPECT_STREQ(method_name(12), "BAD");
}

// path() and params() are filled only when the URI holds a '?'. Only the first '?' splits, so
// "op=y?w" keeps its later '?'. Items split on '&' follow split_pairs: "=z" is dropped, the later
// "op" wins and "%20" stays encoded.
TEST(Request, PathAndParametersComeOnlyFromAQuery) {
  Request plain;
  ASSERT_EQ(plain.parse_start_line("GET /a/b HTTP/1.1"), 0);
  EXPECT_EQ(plain.uri(), "/a/b");
  EXPECT_EQ(plain.path(), "");
  EXPECT_TRUE(plain.params().empty());

  Request query;
  ASSERT_EQ(query.parse_start_line("GET /k?op=x&context=a%20b&=z&op=y?w HTTP/1.1"), 0);
  EXPECT_EQ(query.path(), "/k");
  EXPECT_EQ(pairs(query.params()), (Pairs{{"context", "a%20b"}, {"op", "y?w"}}));
}

TEST(Request, HeaderLines) {
  const std::string long_name(200, 'N');
  const std::string long_value(5000, 'v');
  static const struct {
    std::string line;
    int want;
    std::string name = "";
    std::string value = "";
  } k_cases[] = {
      {"X-A :  v  ", 0, "X-A", "v"},
      {"   Host: h", 0, "Host", "h"},
      {"A:", 0, "A", ""},
      {"A: b: c", 0, "A", "b: c"},
      {"A: x  y ", 0, "A", "x  y"},
      {"A:\tv", 0, "A", "\tv"},  // only spaces are trimmed
      {long_name + ": v", 0, long_name.substr(0, 127), "v"},
      {"A: " + long_value, 0, "A", long_value.substr(0, 4195)},
      {"A: " + long_value.substr(0, 4195) + "   x", 0, "A", long_value.substr(0, 4195)},
      {"NoColon", -1},
      {": v", -1},
      {"   : v", -1},
      {"", -1},
  };
  // The name ends at the first ':'. Spaces, but not tabs, are trimmed around the name and the
  // value. The name is cut to 127 characters and the value to 4195, with anything past the cut
  // dropped. A line that fails adds no header.
  for (const auto& c : k_cases) {
    Request r;
    EXPECT_EQ(r.parse_header_line(c.line), c.want) << c.line.substr(0, 40);
    if (c.want != 0) {
      EXPECT_TRUE(r.headers().empty());
      continue;
    }
    EXPECT_EQ(pairs(r.headers()), (Pairs{{c.name, c.value}})) << c.line.substr(0, 40);
  }
}

TEST(Request, PragmaItemsAreKeptApart) {
  Request r;
  ASSERT_EQ(parse(r,
                  "GET / HTTP/1.1\r\nPragma: no-cache\r\nHost: h\r\nPragma: a=1, b\r\n"
                  "pragma: lower\r\n\r\n"),
            0);
  EXPECT_EQ(pairs(r.pragmas()), (Pairs{{" b", ""}, {"a", "1"}, {"no-cache", ""}}));
  // Only the exact name "Pragma" is split; other spellings are headers.
  EXPECT_EQ(pairs(r.headers()), (Pairs{{"Host", "h"}, {"pragma", "lower"}}));

  Request empty;
  ASSERT_EQ(parse(empty, "GET / HTTP/1.1\r\nPragma:\r\n\r\n"), 0);
  EXPECT_TRUE(empty.pragmas().empty());
  EXPECT_EQ(pairs(empty.headers()), (Pairs{{"Pragma", ""}}));
}

TEST(Request, LineRules) {
  static const struct {
    const char* name;
    std::string text;
    int want;
    int size = 0;
  } k_cases[] = {
      {"bare line feeds", "GET / HTTP/1.0\n\n", 0, 16},
      {"mixed terminators", "GET / HTTP/1.0\r\nA: 1\n\r\n", 0, 23},
      {"leading spaces", "  GET / HTTP/1.0\r\n   A: 1\r\n  \r\n", 0, 31},
      {"stops at the blank line", "GET / HTTP/1.0\r\n\r\nGET / HTTP/1.1\r\n\r\n", 0, 18},
      {"a line with a carriage return inside", "GET / HTTP/1.0\r\nA: x\ry\r\n\r\n", 0, 26},
      {"no blank line", "GET / HTTP/1.1\r\nHost: h\r\n", -1, 0},
      {"blank line cut short", "GET / HTTP/1.1\r\nHost: h\r\n\r", -1, 0},
      {"start line only", "GET / HTTP/1.1\r\n", -1, 0},
      {"no line feed", "GET / HTTP/1.1", -1, 0},
      {"no start line", "\r\n", -1, 0},
      {"blank first line", "\r\nGET / HTTP/1.1\r\n\r\n", -1, 0},
      {"zero byte in a header", std::string("GET / HTTP/1.1\r\nA: x\0y\r\n\r\n", 26), -1, 0},
      {"zero byte before the line feed", std::string("GET / HTTP/1.1\0\n\n", 17), -1, 0},
      {"bad header line", "GET / HTTP/1.1\r\nHost h\r\n\r\n", -1, 0},
      {"empty", "", -1, 0},
  };
  // A line ends at LF, with or without a CR before it. Spaces before lines are skipped, so "
  // \r\n" counts as the blank line, and a CR inside a line stays part of it. Parsing stops at the
  // first blank line, so "stops at the blank line" uses 18 bytes, the first message only. A zero
  // byte, a blank first line or a missing blank line fails the parse.
  for (const auto& c : k_cases) {
    Request r;
    EXPECT_EQ(parse(r, c.text), c.want) << c.name;
    if (c.want == 0) {
      EXPECT_EQ(r.size(), c.size) << c.name;
    }
  }
}

TEST(Request, NullOrNegativeInputFails) {
  Request r;
  EXPECT_EQ(r.parse(nullptr, 10, k_max_body, 0), -1);
  // A null pointer or a negative length returns -1.
  EXPECT_EQ(r.parse("GET / HTTP/1.0\n\n", -1, k_max_body, 0), -1);
}

TEST(Request, Bodies) {
  const std::string head = "POST /p HTTP/1.1\r\ncontent-length: ";
  static const struct {
    const char* name;
    std::string declared;
    std::string body;
    int want;
    std::string want_body;
    int64_t content_length;
  } k_cases[] = {
      {"complete", "5", "hello", 0, "hello", 5},
      {"incomplete", "5", "hel", 0, "", 5},
      {"followed by the next message", "5", "helloGET / HTTP/1.1\r\n\r\n", 0, "hello", 5},
      {"just below the limit", "8191", std::string(8191, 'b'), 0, std::string(8191, 'b'), 8191},
      {"at the limit", "8192", std::string(8192, 'b'), 0, "", 8192},
      {"far above the limit", "9000", std::string(9000, 'b'), 0, "", 9000},
      {"not a number", "abc", "xyz", 0, "", 0},
      {"number then text", "3abc", "xyz", 0, "xyz", 3},
      {"zero", "0", "xyz", 0, "", 0},
      {"negative", "-5", "xyz", -1, "", 0},
      {"huge", "99999999999999999999", "x", 0, "", INT64_MAX},
  };
  // Content-Length is read like parse_decimal: "abc" gives 0, "3abc" gives 3, and a huge value
  // saturates at INT64_MAX; only a negative value fails the parse. The body is taken only when all
  // its bytes are present and the length is below the limit: 8191 is taken, 8192 is not. Otherwise
  // parse still returns 0, with an empty body and size() counting only the header.
  for (const auto& c : k_cases) {
    Request r;
    const std::string text = head + c.declared + "\r\n\r\n" + c.body;
    // The header is the head text, the declared number and 4 bytes for "\r\n\r\n".
    const int header_length = static_cast<int>(head.size() + c.declared.size() + 4);
    ASSERT_EQ(parse(r, text), c.want) << c.name;
    if (c.want != 0) continue;
    EXPECT_EQ(r.content_length(), c.content_length) << c.name;
    EXPECT_EQ(std::string(r.body_view()), c.want_body) << c.name;
    EXPECT_EQ(r.size(), header_length + static_cast<int>(c.want_body.size())) << c.name;
    const int64_t total =
        c.content_length > INT64_MAX - header_length ? INT64_MAX : header_length + c.content_length;
    EXPECT_EQ(r.total_size(), total) << c.name;
    if (!c.want_body.empty()) {
      // The body is owned and zero-terminated.
      EXPECT_TRUE(r.body().owned) << c.name;
      EXPECT_EQ(r.body().start[r.body().size()], '\0') << c.name;
    }
  }
}

TEST(Request, TheLastContentLengthCountsWhateverItsCase) {
  Request r;
  // The later Content-Length wins whatever its letter case, so the body is "ab".
  ASSERT_EQ(parse(r, "POST / HTTP/1.1\r\nContent-Length: 9\r\nCONTENT-LENGTH: 2\r\n\r\nab"), 0);
  EXPECT_EQ(r.content_length(), 2);
  EXPECT_EQ(r.body_view(), "ab");
  // Names are case-sensitive keys: both spellings are kept.
  EXPECT_EQ(r.headers().size(), 2u);
}

TEST(Request, AMaxBodyOfTheCallersChoice) {
  Request r;
  // A length equal to max_body (3) takes no body; with max_body at 4 the same body is taken.
  ASSERT_EQ(parse(r, "POST / HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc", 3), 0);
  EXPECT_EQ(r.body().size(), 0);
  Request s;
  ASSERT_EQ(parse(s, "POST / HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc", 4), 0);
  EXPECT_EQ(s.body_view(), "abc");
}

// Whatever the cut, a prefix is refused while the header block is
// incomplete, parses without a body while the body is, and the whole message
// parses completely. Every prefix lies in storage of its own size plus the
// terminating zero, so a read past it is caught under AddressSanitizer.
TEST(Request, EveryPrefixOfAMessage) {
  for (const std::string head : {"POST /up?a=1 HTTP/1.1\r\nHost: h\r\nContent-Length: 7\r\n\r\n",
                                 "POST /up?a=1 HTTP/1.1\nHost: h\nContent-Length: 7\n\n"}) {
    const std::string message = head + "payload";
    // Every cut from empty to the full message is tried, with both CRLF and bare LF line ends. Any
    // prefix shorter than the head fails. A prefix holding the whole head but only part of the
    // body parses, with no body and size() equal to the head's length.
    test::for_each_prefix(message, [&](size_t cut, const Exact_Buffer& prefix) {
      Request r;
      const int result = r.parse(prefix.data(), prefix.size(), k_max_body, 0);
      if (cut < head.size()) {
        EXPECT_EQ(result, -1) << cut;
        return;
      }
      ASSERT_EQ(result, 0) << cut;
      EXPECT_EQ(r.uri(), "/up?a=1") << cut;
      EXPECT_EQ(r.content_length(), 7) << cut;
      if (cut < message.size()) {
        EXPECT_EQ(r.body().size(), 0) << cut;
        EXPECT_EQ(r.size(), static_cast<int>(head.size())) << cut;
      } else {
        EXPECT_EQ(r.body_view(), "payload");
        EXPECT_EQ(r.size(), static_cast<int>(message.size()));
      }
    });
  }
}

TEST(Request, SetHeaderKeepsFirstPositions) {
  Request r;
  r.set_header("A", "1");
  r.set_header("B", "2");
  r.set_header("A", "3");
  r.set_header("a", "4");  // a different header
  r.set_uri("/");
  // Replacing a header keeps its first position, while "a" is a separate header added at the end.
  // A fresh request writes as GET and HTTP/1.0.
  EXPECT_EQ(r.to_string(0), "GET / HTTP/1.0\r\nA: 3\r\nB: 2\r\na: 4\r\n\r\n");
}

TEST(Request, RebuildUri) {
  static const struct {
    const char* path;
    Pairs params;
    int absolute;
    const char* want;
  } k_cases[] = {
      {"/a", {}, 0, "/a"},
      {"/a", {{"y", ""}, {"x", "1"}}, 0, "/a?x=1&y"},  // key order
      {"/a?q", {{"x", "1"}}, 0, "/a?q&x=1"},
      {"/h/p", {{"x", "1"}}, 1, "http://h/p?x=1"},
      {"", {{"x", "1"}}, 0, "?x=1"},
      {"/a", {}, -1, "/a"},
  };
  for (const auto& c : k_cases) {
    Request r;
    r.set_path(c.path);
    for (const auto& [k, v] : c.params) r.set_param(k, v.c_str());
    r.rebuild_uri(c.absolute);
    EXPECT_EQ(r.uri(), c.want) << c.path << " " << c.absolute;
  }
}

TEST(Request, AnEmptyUriIsRebuiltForTheStartLine) {
  Request r;
  r.set_method(k_method_post);
  r.set_path("/kvd/sm/command");
  r.set_param("op", "echo");
  r.set_param("context", nullptr);
  r.set_minor_version_one(true);
  std::string line;
  // With the URI empty, format_start_line first builds it from the path and parameters and stores
  // it; a null parameter value writes the bare key.
  r.format_start_line(line);
  EXPECT_EQ(line, "POST /kvd/sm/command?context&op=echo HTTP/1.1\r\n");
  EXPECT_EQ(r.uri(), "/kvd/sm/command?context&op=echo");
}

TEST(Request, ParsedMessagesSerialiseAsReceived) {
  const std::string text =
      "POST /x?a=1 HTTP/1.1\r\nHost: h\r\nUser-Agent: t\r\nContent-Length: 3\r\n"
      "Pragma: no-cache\r\n\r\nabc";
  Request r;
  ASSERT_EQ(parse(r, text), 0);
  EXPECT_EQ(r.to_string(1), text);
  EXPECT_EQ(r.to_string(0), text.substr(0, text.size() - 3));
}

}  // namespace
}  // namespace qz::proto::http
