#include "pilko/form_rules.h"

#include <gtest/gtest.h>

#include <string>

#include "pilko/test_locale.h"

namespace qz::pilko {
namespace {

// The compact and full heights as a form sets them, read back as the form
// reads them, at the DPIs users run: the folded state must come out right
// at each (at 100 and 108 dpi the compact height reads back above 2550).
TEST(Form_Rules, FoldedStateHoldsAtEveryDpi) {
  for (const double dpi : {96.0, 100.0, 108.0, 120.0, 144.0}) {
    const int compact = client_height_pixels(k_form_compact_height, dpi);
    const int full = client_height_pixels(k_form_full_height, dpi);
    EXPECT_TRUE(is_folded(compact, dpi)) << dpi;
    EXPECT_FALSE(is_folded(full, dpi)) << dpi;
    // A pixel taller than compact is no longer folded.
    EXPECT_FALSE(is_folded(compact + 1, dpi)) << dpi;
  }
  // What the read-back in twips does at 100 dpi, and why it is not used.
  EXPECT_EQ(
      pixels_to_twips(client_height_pixels(k_form_compact_height, 100), 100) + k_form_frame_height,
      2552);
  EXPECT_EQ(twips_to_pixels(1440, 0), 96);
}

TEST(Form_Rules, ExpressionBoxLimit) {
  EXPECT_TRUE(expression_fits(0));
  EXPECT_TRUE(expression_fits(k_expr_max_length));
  EXPECT_FALSE(expression_fits(k_expr_max_length + 1));
  // Far above an edit box's default of 32,767.
  EXPECT_GE(k_expr_max_length, size_t{1} << 20);
}

TEST(Form_Rules, OnlyNumbersAreWrittenIntoADrawing) {
  static const struct {
    const char* text;
    bool writable;
  } k_cases[] = {
      {"0", true},
      {"3.00", true},
      {"-0.50", true},
      {"100000000000000000000.00000000", true},
      {"错误!缺少')'", false},
      {"错误!多余')'", false},
      {"错误!表达式是个常数", false},
      {"错误!表达式太长", false},
      {"Division by zero", false},
      {"Overflow", false},
      {"", false},
  };
  test::Scoped_Number_Locale classic;
  for (const auto& c : k_cases) EXPECT_EQ(is_writable_result(c.text), c.writable) << c.text;
  test::Scoped_Number_Locale comma(',', '.');
  EXPECT_TRUE(is_writable_result("2,50"));
}

TEST(Form_Rules, SecondWindowStaysOnTheAvailableArea) {
  const Screen_Rect screen{0, 0, 1920, 1040};
  static const struct {
    const char* name;
    Screen_Rect anchor;
    int width, height;
    Screen_Rect want;
  } k_cases[] = {
      {"right of it", {100, 50, 360, 300}, 720, 540, {468, 50, 720, 540}},
      {"left of it at the right edge", {1500, 50, 360, 300}, 720, 540, {772, 50, 720, 540}},
      {"neither side: the roomier one, moved in",
       {600, 50, 360, 300},
       1300,
       540,
       {620, 50, 1300, 540}},
      {"too low: moved up", {100, 900, 360, 300}, 720, 540, {468, 500, 720, 540}},
      {"larger than the screen: shrunk", {100, 50, 360, 300}, 4000, 2000, {0, 0, 1920, 1040}},
      {"calculator off screen to the left", {-500, -20, 360, 300}, 720, 540, {0, 0, 720, 540}},
  };
  for (const auto& c : k_cases) {
    const Screen_Rect got = place_beside(c.anchor, c.width, c.height, 8, screen);
    EXPECT_EQ(got.left, c.want.left) << c.name;
    EXPECT_EQ(got.top, c.want.top) << c.name;
    EXPECT_EQ(got.width, c.want.width) << c.name;
    EXPECT_EQ(got.height, c.want.height) << c.name;
  }
  // A screen that does not start at 0 (a second monitor, a panel on top).
  const Screen_Rect second{1920, 30, 1280, 994};
  const Screen_Rect got = place_beside({2900, 40, 360, 300}, 720, 540, 8, second);
  EXPECT_EQ(got.left, 2900 - 8 - 720);
  EXPECT_EQ(got.top, 40);
}

}  // namespace
}  // namespace qz::pilko
