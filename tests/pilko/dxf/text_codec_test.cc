/*
 * Tests Text_Codec, which turns the text bytes stored in a DXF file into UTF-8 and back for a
 * given drawing version and code page, and the layout helpers that reduce single-line and
 * multi-line text to the plain lines shown and wrap them to a width. Each codec case builds a
 * codec from a version string and a code page name, then checks decode, encode with its round
 * trip, or split into bounded chunks. The layout cases feed formatting codes and check only the
 * lines that remain.
 */
#include "pilko/dxf/text_codec.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pilko/dxf/text_layout.h"

namespace qz::pilko::dxf {
namespace {

// The cases show each stored form: AC1015 keeps the code page's bytes plus \U+ and \M+ escapes,
// AC1032 keeps UTF-8 with \U+ escapes, a caret before a letter is a control character and a caret
// before a blank is a caret itself. A lone surrogate and an invalid byte both decode to the same
// replacement sequence, an escape with too few digits stays literal, and an unknown code page
// reads as 1252.
TEST(Text_Codec, DecodesWhatEachVersionStores) {
  static const struct {
    const char* version;
    const char* code_page;
    std::string raw;
    const char* text;
  } k_cases[] = {
      {"AC1015", "ANSI_1252", "12.5 m", "12.5 m"},
      {"AC1015", "ANSI_1252", "\\U+603b\\U+8BA1 7", "总计 7"},
      {"AC1015", "ANSI_1252", "caf\xE9", "café"},
      {"AC1015", "ANSI_936", "\xBA\xCF\xBC\xC6 8", "合计 8"},
      {"AC1015", "ANSI_936", "\\M+5BACF", "合"},   // a GB character escaped in a 1252 file
      {"AC1015", "", "\\U+D83D\\U+DE00", "😀"},     // a surrogate pair
      {"AC1015", "", "\\U+D83D", "\xEF\xBF\xBD"},  // a lone surrogate
      {"AC1015", "", "\\U+12", "\\U+12"},          // too short to be an escape
      {"AC1009", "", "a^Jb^ c^I", "a\nb^c\t"},
      {"AC1032", "", "总计 7", "总计 7"},
      {"AC1032", "", "\\U+603B 1", "总 1"},
      {"AC1032", "", "bad \xFF byte", "bad \xEF\xBF\xBD byte"},
      {"AC1015", "NO_SUCH_PAGE", "caf\xE9", "café"},  // read as 1252
  };
  for (const auto& c : k_cases) {
    // A codec is built per case because the version and code page fix how it reads.
    const Text_Codec codec(c.version, c.code_page);
    EXPECT_EQ(codec.decode(c.raw), c.text) << c.version << " " << c.code_page << " " << c.raw;
  }
}

// Encoding must give exactly the listed raw form, decode back to the input, and contain no CR or
// LF, since a raw line break would end the value's line in the file; "\r" becomes ^M and "\n"
// becomes ^J.
TEST(Text_Codec, EncodesSoThatDecodingGivesTheTextBack) {
  static const struct {
    const char* version;
    const char* code_page;
    const char* text;
    std::string raw;
  } k_cases[] = {
      {"AC1015", "ANSI_1252", "7.25", "7.25"},
      {"AC1015", "ANSI_1252", "café", "caf\xE9"},
      {"AC1015", "ANSI_1252", "合计", "\\U+5408\\U+8BA1"},
      {"AC1015", "ANSI_936", "合计", "\xBA\xCF\xBC\xC6"},
      {"AC1015", "ANSI_1252", "😀", "\\U+D83D\\U+DE00"},
      {"AC1009", "", "a\nb^c", "a^Jb^ c"},
      {"AC1032", "", "合计\r", "合计^M"},
  };
  for (const auto& c : k_cases) {
    const Text_Codec codec(c.version, c.code_page);
    EXPECT_EQ(codec.encode(c.text), c.raw) << c.text;
    EXPECT_EQ(codec.decode(codec.encode(c.text)), c.text) << c.text;
    EXPECT_EQ(codec.encode(c.text).find_first_of("\r\n"), std::string::npos);
  }
}

// split cuts encoded text into chunks of at most limit bytes but never inside a multi-byte
// character or an escape; a 7-byte \U+ escape under a limit of 4 gets a chunk of its own, and
// empty input yields one empty chunk rather than none.
TEST(Text_Codec, ChunksNeverSplitACharacterOrAnEscape) {
  static const struct {
    const char* version;
    const char* code_page;
    std::string encoded;
    size_t limit;
    std::vector<std::string> chunks;
  } k_cases[] = {
      {"AC1015", "", "abcdef", 4, {"abcd", "ef"}},
      {"AC1015", "", "ab\\U+5408cd", 4, {"ab", "\\U+5408", "cd"}},
      {"AC1015", "", "a^Jb", 2, {"a", "^J", "b"}},
      {"AC1015", "ANSI_936", "a\xBA\xCF\xBC\xC6", 2, {"a", "\xBA\xCF", "\xBC\xC6"}},
      {"AC1032", "", "a合计", 4, {"a合", "计"}},
      {"AC1032", "", "", 250, {""}},
  };
  for (const auto& c : k_cases) {
    const Text_Codec codec(c.version, c.code_page);
    EXPECT_EQ(codec.split(c.encoded, c.limit), c.chunks) << c.encoded;
  }
}

// single_line_text replaces percent codes, including a three-digit character code such as %%065,
// and drops the underline toggle; multi_line_text breaks lines at \P, drops font, height, colour
// and underline codes and braces, and turns escaped characters back into themselves.
TEST(Text_Layout, ShownLinesOfTexts) {
  using Lines = std::vector<std::string>;
  EXPECT_EQ(single_line_text("%%c20 %%p0.5 90%%d %%%"), Lines{"⌀20 ±0.5 90° %"});
  EXPECT_EQ(single_line_text("%%uunder%%u %%065"), Lines{"under A"});
  static const struct {
    const char* mtext;
    Lines lines;
  } k_cases[] = {
      {"12.5\\Pnext line", {"12.5", "next line"}},
      {"{\\fArial|b1|i0;Bold} \\H2.5x;big", {"Bold big"}},
      {"\\A1;1\\S1^2;\"", {"11/2\""}},
      {"a\\~b \\\\ \\{x\\}", {"a b \\ {x}"}},
      {"\\C1;red\\Lunder\\l", {"redunder"}},
      {"trailing \\", {"trailing \\"}},
  };
  for (const auto& c : k_cases) EXPECT_EQ(multi_line_text(c.mtext), c.lines) << c.mtext;
}

// Lines break at blanks or between two wide characters, each input line on its own. For "总计合计" at
// width 2.5, two wide characters take 2 but a third would take 3, so it breaks after two. For
// "12.5 总计" at 4.3, "12.5" plus a blank is 4.0 and 总 would reach 5.0, so it breaks at the blank.
TEST(Text_Layout, WrapsAtBlanksAndBetweenWideCharacters) {
  using Lines = std::vector<std::string>;
  static const struct {
    Lines lines;
    double width;  // text heights; a narrow character is 0.8, a wide one 1
    Lines wrapped;
  } k_cases[] = {
      {{"aa bb cc"}, 3.9, {"aa", "bb", "cc"}},  // "aa bb" would be 4
      {{"aa bb cc"}, 4.1, {"aa bb", "cc"}},
      {{"aa  bb"}, 10, {"aa  bb"}},     // blanks kept when not broken
      {{"abcdefgh"}, 2, {"abcdefgh"}},  // a long word stays whole
      {{"总计合计"}, 2.5, {"总计", "合计"}},
      {{"12.5 总计"}, 4.3, {"12.5", "总计"}},
      {{"one", "two three"}, 3, {"one", "two", "three"}},
      {{""}, 3, {""}},
  };
  for (const auto& c : k_cases) EXPECT_EQ(wrap_lines(c.lines, c.width), c.wrapped) << c.width;
}

}  // namespace
}  // namespace qz::pilko::dxf
