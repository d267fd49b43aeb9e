// Conversions through the system's ANSI code page (1252 in Wine's default
// prefix; other code pages get the round trip only).
#include <windows.h>
// windows.h first.
#include <gtest/gtest.h>

#include <string>

#include "common/platform/code_page.h"

namespace {

using qz::common::ansi_to_utf8;
using qz::common::utf16_to_ansi;
using qz::common::utf8_to_ansi;

TEST(Code_Page_Windows_Test, AsciiPassesAndTextRoundTrips) {
  std::string out;
  ASSERT_TRUE(ansi_to_utf8("plain text", out));
  EXPECT_EQ(out, "plain text");
  ASSERT_TRUE(ansi_to_utf8("", out));
  EXPECT_EQ(out, "");
  std::string back;
  ASSERT_TRUE(utf8_to_ansi("zodido.exe", back));
  EXPECT_EQ(back, "zodido.exe");
  EXPECT_EQ(utf16_to_ansi(u"C:\\zodido.exe"), "C:\\zodido.exe");
}

TEST(Code_Page_Windows_Test, Windows1252BytesBecomeUtf8AndBack) {
  if (::GetACP() != 1252) GTEST_SKIP() << "ANSI code page " << ::GetACP();
  std::string utf8;
  ASSERT_TRUE(ansi_to_utf8("h\xE9\x80!", utf8));
  EXPECT_EQ(utf8, "h\xC3\xA9\xE2\x82\xAC!");  // e acute, euro sign
  std::string ansi;
  ASSERT_TRUE(utf8_to_ansi(utf8, ansi));
  EXPECT_EQ(ansi, "h\xE9\x80!");
  EXPECT_EQ(utf16_to_ansi(u"z\u00E9"), "z\xE9");
  // A character the code page lacks becomes its default character.
  EXPECT_EQ(utf16_to_ansi(u"\u4E2D"), "?");
}

}  // namespace
