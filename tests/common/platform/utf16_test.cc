/*
 * Checks the UTF-8 and UTF-16 converters in both directions, including surrogate pairs and the
 * U+FFFD replacement for invalid input.
 */
#include "common/platform/utf16.h"

#include <gtest/gtest.h>

namespace qz::common::platform {
namespace {

TEST(Utf16, RoundTripsEveryPlane) {
  const std::string text = "a\xC3\xA9\xE5\xBF\xAB\xF0\x9F\x98\x80z";  // a é 快 😀 z
  const std::u16string units = utf8_to_utf16(text);
  // The four-byte character becomes the surrogate pair D83D DE00.
  EXPECT_EQ(units, (std::u16string{u'a', 0xE9, 0x5FEB, 0xD83D, 0xDE00, u'z'}));
  EXPECT_EQ(utf16_to_utf8(units), text);
}

TEST(Utf16, InvalidInputBecomesReplacementCharacters) {
  const struct {
    std::string utf8;
    std::u16string want;
  } k_cases[] = {
      {"\xC3", u"\uFFFD"},                                // truncated
      {"\xC0\xAF", u"\uFFFD\uFFFD"},                      // overlong
      {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},            // surrogate
      {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // past U+10FFFF
      {"\xFF"
       "a",
       u"\uFFFD"
       u"a"},
  };
  // Each byte of a rejected sequence becomes its own U+FFFD, and a valid byte after it is kept.
  for (const auto& c : k_cases) EXPECT_EQ(utf8_to_utf16(c.utf8), c.want) << c.utf8;
  // EF BF BD is U+FFFD in UTF-8; a lone surrogate of either kind is replaced by it.
  EXPECT_EQ(utf16_to_utf8(std::u16string{0xD800, u'x'}), "\xEF\xBF\xBDx");
  EXPECT_EQ(utf16_to_utf8(std::u16string{0xDC00}), "\xEF\xBF\xBD");
}

}  // namespace
}  // namespace qz::common::platform
