/*
 * Exercises the text helpers of the HTTP parser. Start_Line_Scanner walks a line field by field:
 * word and number skip white space first, literal does not, and each word or number is cut at a
 * given width, with the next read going on from the cut. split_pairs splits "key=value" items into
 * a map. parse_decimal reads a signed integer and saturates at the int64 limits.
 * equals_ignore_case compares ASCII text without regard to letter case.
 */
#include "proto/http/http_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <map>
#include <string>

namespace qz::proto::http {
namespace {

TEST(Start_Line_Scanner, WordsAreCutAtTheirWidthAndTheScanGoesOn) {
  Start_Line_Scanner scan("  abcdefg\thi");
  std::string_view a, b, c;
  // The leading spaces are skipped; width 4 cuts "abcdefg" to "abcd", the next word begins at
  // "efg", and the tab before "hi" is skipped.
  ASSERT_TRUE(scan.word(4, a));
  ASSERT_TRUE(scan.word(10, b));  // continues right after the cut
  ASSERT_TRUE(scan.word(10, c));
  EXPECT_EQ(a, "abcd");
  EXPECT_EQ(b, "efg");
  EXPECT_EQ(c, "hi");
  EXPECT_FALSE(scan.word(10, c));  // nothing left
}

TEST(Start_Line_Scanner, Numbers) {
  static const struct {
    const char* in;
    size_t width;
    bool ok;
    uint32_t want;
  } k_cases[] = {
      {"7", 1, true, 7},
      {"75", 1, true, 7},   // one digit only
      {" 3", 1, true, 3},   // white space before a number is skipped
      {"+3", 1, false, 0},  // the sign uses up the width
      {"x", 1, false, 0},
      {"", 0, false, 0},
      {"+200", 0, true, 200},
      {"-1", 0, true, 0xFFFFFFFFu},
      {"99999999999999999999", 0, true, std::numeric_limits<uint32_t>::max()},
      {"4294967496", 0, true, std::numeric_limits<uint32_t>::max()},
  };
  // The width counts a sign as well, so "+3" at width 1 reads no digit; width 0 puts no limit on
  // the read. "-1" wraps to 0xFFFFFFFF, while values above the uint32 maximum saturate instead of
  // wrapping.
  for (const auto& c : k_cases) {
    Start_Line_Scanner scan(c.in);
    uint32_t value = 0;
    EXPECT_EQ(scan.number(c.width, value), c.ok) << c.in;
    if (c.ok) {
      EXPECT_EQ(value, c.want) << c.in;
    }
  }
}

TEST(Start_Line_Scanner, LiteralsSkipNothing) {
  Start_Line_Scanner scan(" /");
  EXPECT_FALSE(scan.literal('/'));
  scan.skip_space();
  EXPECT_TRUE(scan.literal('/'));
  EXPECT_FALSE(scan.literal('/'));
}

TEST(Split_Pairs, ItemsKeysAndValues) {
  using Map = std::map<std::string, std::string, Text_Less>;
  static const struct {
    const char* in;
    char separator;
    Map want;
  } k_cases[] = {
      {"x=1&y", '&', {{"x", "1"}, {"y", ""}}},
      {"a=1=2", '&', {{"a", "1=2"}}},             // later "=" stay in the value
      {"=v&&k=", '&', {{"k", ""}}},               // empty keys skipped
      {"k=1&k=2", '&', {{"k", "2"}}},             // the last value wins
      {"a=1, b", ',', {{"a", "1"}, {" b", ""}}},  // nothing trimmed
      {"p=%41+b", '&', {{"p", "%41+b"}}},         // nor decoded
      {"", '&', {}},
      {"&", '&', {}},
  };
  // A repeated key keeps its last value, items with empty keys are dropped, a value keeps any
  // later '=', and nothing is trimmed or percent-decoded.
  for (const auto& c : k_cases) {
    Map out;
    split_pairs(c.in, c.separator, out);
    EXPECT_EQ(out, c.want) << c.in;
  }
}

TEST(Parse_Decimal, LikeTheCLibraryButSaturating) {
  constexpr int64_t k_max = std::numeric_limits<int64_t>::max();
  constexpr int64_t k_min = std::numeric_limits<int64_t>::min();
  static const struct {
    const char* in;
    int64_t want;
  } k_cases[] = {
      {"5", 5},
      {"  42x", 42},
      {"abc", 0},
      {"", 0},
      {"-7", -7},
      {"+8", 8},
      {"9223372036854775807", k_max},
      {"9223372036854775808", k_max},
      {"99999999999999999999999", k_max},
      {"-9223372036854775808", k_min},
      {"-99999999999999999999999", k_min},
  };
  // Leading white space is skipped, the read stops at the first non-digit, no digits gives 0, and
  // values past either int64 limit give that limit.
  for (const auto& c : k_cases) EXPECT_EQ(parse_decimal(c.in), c.want) << c.in;
}

TEST(Equals_Ignore_Case, Ascii) {
  // Only letter case is ignored: a trailing space or '_' in place of '-' makes the texts differ.
  EXPECT_TRUE(equals_ignore_case("Content-LENGTH", "content-length"));
  EXPECT_FALSE(equals_ignore_case("content-length ", "content-length"));
  EXPECT_FALSE(equals_ignore_case("content_length", "content-length"));
}

}  // namespace
}  // namespace qz::proto::http
