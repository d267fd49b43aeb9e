#include "pilko/platform/ascii_text.h"

#include <gtest/gtest.h>

#include <string>

namespace qz::pilko::platform {
namespace {

TEST(Ascii_Text, LowerChangesAsciiLettersOnly) {
  // Bytes next to the letter ranges, and UTF-8 ("Ä" is C3 84) untouched.
  EXPECT_EQ(ascii_lower(std::string_view("@AZ[`az{0 \xC3\x84\xFF")), "@az[`az{0 \xC3\x84\xFF");
  EXPECT_EQ(ascii_lower('Q'), 'q');
  EXPECT_EQ(ascii_lower('\xC9'), '\xC9');
}

TEST(Ascii_Text, SameIgnoringCase) {
  static const struct {
    const char* a;
    const char* b;
    bool want;
  } k_cases[] = {
      {"LetDrawObj", "letdrawobj", true},
      {"TRUE", "true", true},
      {"", "", true},
      {"true", "tru", false},
      {"tru", "true", false},
      {"@", "`", false},
      {"[", "{", false},
      {"\xC3\x84", "\xC3\xA4", false},
  };
  for (const auto& c : k_cases) {
    EXPECT_EQ(same_ignoring_case(c.a, c.b), c.want) << c.a << " / " << c.b;
  }
  // Sizes count, not NULs.
  EXPECT_FALSE(same_ignoring_case(std::string("true\0", 5), "true"));
}

TEST(Ascii_Text, TrimmedDropsBlanksTabsAndCarriageReturns) {
  static const struct {
    const char* in;
    const char* want;
  } k_cases[] = {
      {"  key = value \t\r", "key = value"},
      {"\r", ""},
      {"", ""},
      {" \t ", ""},
      {"a", "a"},
      {"\na\n", "\na\n"},  // a line's own line feed is not layout
  };
  for (const auto& c : k_cases) EXPECT_EQ(trimmed(c.in), c.want) << '"' << c.in << '"';
}

}  // namespace
}  // namespace qz::pilko::platform
