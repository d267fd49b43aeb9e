/*
 * Checks how numbers are read from text and written back under a scoped number locale.
 * leading_number takes the number at the start of a text and ignores the locale. double_to_text
 * writes up to fifteen significant digits and uses an exponent for large or tiny values.
 * FormatResult rounds to a fixed count of decimals. Each test starts from the locale held by
 * locale_, and a test that needs a comma separator opens a second scope on top of it.
 */
#include "pilko/number_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "pilko/platform/number_conversion.h"
#include "pilko/test_locale.h"

namespace qz::pilko {
namespace {

class Number_Text : public ::testing::Test {
 protected:
  test::Scoped_Number_Locale locale_;
};

// Spaces inside the number are skipped ("1 2 3" gives 123), and reading stops at a comma or a
// second point. "--5", "\r12" and an overflowing "1e400" all give 0, while a bare "1e" keeps 1.
TEST_F(Number_Text, LeadingNumber) {
  static const struct {
    const char* text;
    double want;
  } k_cases[] = {
      {"12.50 m", 12.5}, {"  \t\n42", 42}, {"-3.5kg", -3.5}, {"+7", 7},  {"1 2 3", 123},
      {"- 5", -5},       {".5", 0.5},      {"-.25", -0.25},  {"5.", 5},  {"1.2.3", 1.2},
      {"1,5", 1},        {"abc", 0},       {"", 0},          {"--5", 0}, {"2e3 pcs", 2000},
      {"2E-2", 0.02},    {"3 Each", 3},    {"1e", 1},        {"1e+", 1}, {"1e400", 0},
      {"1e-400", 0},     {"x12", 0},       {"\r12", 0},
  };
  for (const auto& c : k_cases) {
    EXPECT_EQ(leading_number(c.text), c.want) << '"' << c.text << '"';
  }
}

TEST_F(Number_Text, LeadingNumberIgnoresTheLocale) {
  // Parsing stays on '.', so "12,5" stops at the comma and gives 12. The text form still prints
  // the comma: "12.50 m" becomes "12,5".
  test::Scoped_Number_Locale comma(',', '.');
  EXPECT_EQ(leading_number("12.5"), 12.5);
  EXPECT_EQ(leading_number("12,5"), 12);
  // ... while its number text uses the locale's separator.
  EXPECT_EQ(leading_number_text("12.50 m"), "12,5");
}

TEST_F(Number_Text, NumberTextOfADouble) {
  static const struct {
    double value;
    const char* want;
  } k_cases[] = {
      {12.5, "12.5"},
      {0, "0"},
      {-0.0, "0"},
      {-3, "-3"},
      {0.1 + 0.2, "0.3"},
      {1.0 / 3, "0.333333333333333"},
      {123456789012345, "123456789012345"},
      {1e15, "1E+15"},
      {1e16, "1E+16"},
      {1234567890123456789.0, "1.23456789012346E+18"},
      {0.0001, "0.0001"},
      {0.00001, "1E-05"},
      {-2.5e-10, "-2.5E-10"},
      {1.7976931348623157e308, "1.79769313486232E+308"},
  };
  for (const auto& c : k_cases) {
    EXPECT_EQ(platform::double_to_text(c.value), c.want) << c.value;
  }
  test::Scoped_Number_Locale comma(',', '.');
  EXPECT_EQ(platform::double_to_text(12.5), "12,5");
  EXPECT_EQ(platform::double_to_text(1234567.25), "1234567,25");
  EXPECT_EQ(platform::double_to_text(2.5e-10), "2,5E-10");
}

// Halves round away from zero (2.5 gives 3, -0.5 gives -1), and 1.005 gives 1.01. -0.004 keeps its
// sign as "-0.00", while -0.0 gives "0.00". A negative count acts as zero, and twelve is capped at
// eight decimals.
TEST_F(Number_Text, FormatResult) {
  static const struct {
    double value;
    int decimals;
    const char* want;
  } k_cases[] = {
      {2.0 / 3, 2, "0.67"},
      {2.0 / 3, 3, "0.667"},
      {-0.5, 0, "-1"},
      {0.5, 0, "1"},
      {2.5, 0, "3"},
      {0.4, 0, "0"},
      {12, 3, "12.000"},
      {0, 2, "0.00"},
      {-0.0, 2, "0.00"},
      {1.0 / 3, 8, "0.33333333"},
      {1.005, 2, "1.01"},
      {0.125, 2, "0.13"},
      {9.995, 2, "10.00"},
      {99.5, 0, "100"},
      {0.004, 2, "0.00"},
      {0.005, 2, "0.01"},
      {-0.004, 2, "-0.00"},
      {1e20, 2, "100000000000000000000.00"},
      {1.5e-9, 8, "0.00000000"},
      {5e-9, 8, "0.00000001"},
      {-1234.5678, 2, "-1234.57"},
      {3, -1, "3"},
      {3, 12, "3.00000000"},
  };
  for (const auto& c : k_cases) {
    EXPECT_EQ(FormatResult(c.value, c.decimals), c.want) << c.value << " " << c.decimals;
  }
  // With zero decimals no separator is written, even for a negative value that rounds away from
  // zero.
  EXPECT_EQ(FormatResult(-0.5, 0).find('.'), std::string::npos);
}

TEST_F(Number_Text, FormatResultUsesTheLocaleSeparator) {
  // Only the decimal separator changes; no grouping is added, so 1234.5 at zero decimals is
  // "1235".
  test::Scoped_Number_Locale comma(',', '.');
  EXPECT_EQ(FormatResult(2.0 / 3, 2), "0,67");
  EXPECT_EQ(FormatResult(1234.5, 0), "1235");
  EXPECT_EQ(FormatResult(-1234.5, 1), "-1234,5");
}

}  // namespace
}  // namespace qz::pilko
