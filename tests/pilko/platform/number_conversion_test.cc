/*
 * Tests text_to_double, which parses text under a Number_Punctuation (decimal mark, grouping mark
 * and currency symbol) and returns a value together with an automation error number. check runs a
 * table of cases and compares the value only when success is expected. Other tests take the
 * punctuation from a scoped test locale, compare random short numbers with strtod bit for bit, and
 * use very long digit strings to check correct rounding.
 */
#include "pilko/platform/number_conversion.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <random>
#include <string>

#include "pilko/platform/automation_error.h"
#include "pilko/test_locale.h"

namespace qz::pilko::platform {
namespace {

// Success is 0; k_bad and k_big are short names for the mismatch and overflow error numbers the
// tables expect.
constexpr int32_t k_ok = 0;
constexpr int32_t k_bad = k_err_type_mismatch;
constexpr int32_t k_big = k_err_overflow;

struct Case {
  const char* text;
  int32_t error;
  double value;
};

void check(const Case* cases, size_t count, const Number_Punctuation& p) {
  for (size_t k = 0; k < count; ++k) {
    const Case& c = cases[k];
    const Number_Conversion got = text_to_double(c.text, p);
    EXPECT_EQ(got.error, c.error) << '"' << c.text << '"';
    // On failure the value is not compared, so failing cases can write 0.
    if (c.error == k_ok) {
      EXPECT_EQ(got.value, c.value) << '"' << c.text << '"';
    }
  }
}

TEST(Text_To_Double, ClassicPunctuation) {
  // In this table, "d" or "D" works as an exponent letter like "E". Underflow to 0 counts as
  // success, while anything above the largest double is k_big. A zero mantissa with a huge
  // exponent is still 0. Grouping commas, inf, nan, hex and trailing text are rejected.
  static const Case k_cases[] = {
      {"12", k_ok, 12},
      {" \t12.5\r\n", k_ok, 12.5},
      {"-0.125", k_ok, -0.125},
      {"+3", k_ok, 3},
      {".5", k_ok, 0.5},
      {"5.", k_ok, 5},
      {"1e3", k_ok, 1000},
      {"1E-3", k_ok, 0.001},
      {"2d2", k_ok, 200},
      {"2D+2", k_ok, 200},
      {"0.1", k_ok, 0.1},
      {"1e-400", k_ok, 0},
      {"1.7976931348623157e308", k_ok, 1.7976931348623157e308},
      {"1.8e308", k_big, 0},
      {"1e400", k_big, 0},
      {"1e99999999999999999999999", k_big, 0},
      {"0e99999999999999999999999", k_ok, 0},
      {"", k_bad, 0},
      {" ", k_bad, 0},
      {".", k_bad, 0},
      {"-", k_bad, 0},
      {"1e", k_bad, 0},
      {"1e+", k_bad, 0},
      {"1.2.3", k_bad, 0},
      {"1 2", k_bad, 0},
      {"1,000", k_bad, 0},
      {"--1", k_bad, 0},
      {"inf", k_bad, 0},
      {"nan", k_bad, 0},
      {"0x10", k_bad, 0},
      {"(1)", k_bad, 0},
      {"12abc", k_bad, 0},
  };
  // '.' is the decimal mark, '\0' means no grouping mark, and there is no currency symbol.
  check(k_cases, sizeof k_cases / sizeof k_cases[0], Number_Punctuation{'.', '\0', ""});
}

TEST(Text_To_Double, CommaDecimalsAndDotGrouping) {
  // With ',' as the decimal mark, "." is still read as a decimal point, so "1.000,5" has two
  // decimal marks and fails.
  static const Case k_cases[] = {
      {"1,5", k_ok, 1.5},
      {"-0,25", k_ok, -0.25},
      // "." stays a decimal point, so the locale's "." grouping is off.
      {"1.5", k_ok, 1.5},
      {"1.000,5", k_bad, 0},
      {"1,5,5", k_bad, 0},
      {"2,5E2", k_ok, 250},
  };
  check(k_cases, sizeof k_cases / sizeof k_cases[0], Number_Punctuation{',', '.', ""});
}

TEST(Text_To_Double, GroupingBetweenIntegerDigits) {
  // Grouping marks are accepted only between integer digits ("12,34" gives 1234, so group width is
  // not checked). A leading, trailing, doubled or post-decimal mark fails.
  static const Case k_cases[] = {
      {"1,000", k_ok, 1000}, {"1,000,000.5", k_ok, 1000000.5},
      {"12,34", k_ok, 1234}, {",1", k_bad, 0},
      {"1,", k_bad, 0},      {"1,,0", k_bad, 0},
      {"1.5,0", k_bad, 0},
  };
  check(k_cases, sizeof k_cases / sizeof k_cases[0], Number_Punctuation{'.', ',', ""});
}

TEST(Text_To_Double, CurrencySymbolBeforeOrAfterTheNumber) {
  // The symbol may come before or after the number, with spaces around it. A sign may stand on
  // either side of a leading symbol, but only one symbol and one sign are allowed, and "$" is not
  // the configured symbol.
  static const Case k_cases[] = {
      {"￥5", k_ok, 5},    {"5￥", k_ok, 5},    {" ￥ 12.5 ", k_ok, 12.5}, {"12.5 ￥", k_ok, 12.5},
      {"-￥5", k_ok, -5},  {"￥-5", k_ok, -5},  {"+￥5", k_ok, 5},         {"￥1E+2", k_ok, 100},
      {"￥5￥", k_bad, 0}, {"-￥-5", k_bad, 0}, {"￥", k_bad, 0},          {"5￥5", k_bad, 0},
      {"$5", k_bad, 0},
  };
  Number_Punctuation yuan{'.', '\0', ""};
  yuan.currency_symbol = "￥";
  check(k_cases, sizeof k_cases / sizeof k_cases[0], yuan);
  // Without a currency symbol in the locale, none is accepted.
  EXPECT_EQ(text_to_double("￥5", Number_Punctuation{'.', '\0', ""}).error, k_bad);
}

// The user's locale gives the symbol; a symbol of several characters works.
TEST(Text_To_Double, CurrencySymbolComesFromTheLocale) {
  {
    // Calls without explicit punctuation take it from number_punctuation(), which reflects the
    // scoped locale.
    test::Scoped_Number_Locale yuan("￥");
    EXPECT_EQ(number_punctuation().currency_symbol, "￥");
    EXPECT_EQ(text_to_double("￥5").value, 5);
  }
  {
    test::Scoped_Number_Locale dollars("US$");
    EXPECT_EQ(text_to_double("US$7").value, 7);
    EXPECT_EQ(text_to_double("7 US$").value, 7);
    // A partial match of the multi-character symbol is not accepted as the symbol.
    EXPECT_EQ(text_to_double("US7").error, k_bad);
  }
  // After both scopes end, the punctuation again has no currency symbol.
  EXPECT_EQ(number_punctuation().currency_symbol, "");
}

// Short numbers take a quicker road than long ones; both must give the
// correctly rounded double, which the C library's strtod also gives.
TEST(Text_To_Double, ShortNumbersRoundLikeStrtod) {
  // A fixed seed makes the 200000 cases the same on every run.
  std::mt19937 random(7);
  for (int k = 0; k < 200000; ++k) {
    // 1 to 17 digits, then an optional dot anywhere among them and an optional exponent from -30
    // to 30.
    const int length = 1 + static_cast<int>(random() % 17);
    std::string text;
    for (int d = 0; d < length; ++d) text += static_cast<char>('0' + random() % 10);
    if (random() % 2 != 0) text.insert(random() % (text.size() + 1), ".");
    if (random() % 2 != 0) text += "E" + std::to_string(static_cast<int>(random() % 61) - 30);
    if (text == ".") continue;
    const Number_Conversion got = text_to_double(text, Number_Punctuation{'.', '\0', ""});
    ASSERT_EQ(got.error, k_ok) << text;
    // Exact equality: the result must match strtod's correctly rounded double bit for bit.
    ASSERT_EQ(got.value, std::strtod(text.c_str(), nullptr)) << text;
  }
}

TEST(Text_To_Double, LongDigitStringsRoundCorrectly) {
  // 2000 trailing zeros force the long-digit path without changing the value.
  const std::string tail(2000, '0');
  EXPECT_EQ(text_to_double("0.1" + tail).value, 0.1);
  EXPECT_EQ(text_to_double(std::string(400, '0') + "5").value, 5);
  EXPECT_EQ(text_to_double("1" + std::string(308, '0')).value, 1e308);
  // 1 followed by 309 zeros is 1e309, above the largest double, so it overflows.
  EXPECT_EQ(text_to_double("1" + std::string(309, '0')).error, k_big);
  // 1 + 2^-53 lies exactly halfway between 1 and the next double and rounds
  // to even; any nonzero digit after it, however far out, rounds up.
  const std::string halfway = "1.00000000000000011102230246251565404236316680908203125";
  EXPECT_EQ(text_to_double(halfway).value, 1.0);
  // The deciding nonzero digit lies 3000 places past the halfway point, so the parser must look at
  // every digit to round up.
  EXPECT_EQ(text_to_double(halfway + std::string(3000, '0') + "1").value, std::nextafter(1.0, 2.0));
  // Zeros alone keep the value exactly halfway, so ties-to-even gives 1.0.
  EXPECT_EQ(text_to_double(halfway + std::string(3000, '0')).value, 1.0);
}

}  // namespace
}  // namespace qz::pilko::platform
