/*
 * Parses the leading number of a text and formats doubles with a fixed count of decimals.
 * leading_number gathers the sign, digits, point position and exponent itself and leaves the final
 * value to platform::compose_decimal. FormatResult takes 15 significant digits from std::to_chars,
 * then rounds and pads them as decimal text.
 */
#include "pilko/number_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "pilko/platform/number_conversion.h"

namespace qz::pilko {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_skipped(char c) { return c == ' ' || c == '\t' || c == '\n'; }

constexpr int k_max_decimals = 8;
constexpr int64_t k_exponent_limit = 1'000'000'000'000'000;

}  // namespace

double leading_number(std::string_view text) { return leading_number(text, '.'); }

double leading_number(std::string_view text, char decimal_point) {
  const size_t n = text.size();
  size_t i = 0;
  auto skip = [&] {
    while (i < n && is_skipped(text[i])) ++i;
  };
  skip();
  bool negative = false;
  if (i < n && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  std::string digits;
  int64_t integer_digits = 0;
  bool point = false;
  for (;;) {
    skip();
    if (i == n) break;
    const char c = text[i];
    if (is_digit(c)) {
      digits.push_back(c);
      if (!point) ++integer_digits;
    } else if ((c == '.' || c == decimal_point) && !point) {
      point = true;
    } else {
      break;
    }
    ++i;
  }
  int64_t exponent = 0;
  if (i < n && (text[i] == 'E' || text[i] == 'e')) {
    // The exponent counts only when digits follow it; "3 Each" is 3.
    ++i;
    skip();
    bool negative_exponent = false;
    if (i < n && (text[i] == '+' || text[i] == '-')) {
      negative_exponent = text[i] == '-';
      ++i;
    }
    for (;;) {
      skip();
      if (i == n || !is_digit(text[i])) break;
      if (exponent < k_exponent_limit) exponent = exponent * 10 + (text[i] - '0');
      ++i;
    }
    if (negative_exponent) exponent = -exponent;
  }
  double value = 0;
  // integer_digits + exponent places the point within the digits: "12.50" gives 1250 with the
  // point after 2, and "1.5e3" gives 15 with it after 4. Any failure reported by compose_decimal
  // makes the whole result 0.
  if (platform::compose_decimal(negative, digits, integer_digits + exponent, &value) != 0) return 0;
  return value;
}

std::string leading_number_text(std::string_view text) {
  return platform::double_to_text(leading_number(text));
}

std::string FormatResult(double value, int decimals,
                         const platform::Number_Punctuation& punctuation) {
  decimals = std::clamp(decimals, 0, k_max_decimals);
  const bool negative = value < 0;
  const double magnitude = std::fabs(value);

  // digits[0..] with the decimal point after `point` of them (point may be
  // zero, negative or beyond the digits).
  std::string digits;
  int64_t point = 1;
  // Zero and non-finite magnitudes skip this block, leaving digits empty and point 1, so they
  // print as zeros.
  if (magnitude != 0 && std::isfinite(magnitude)) {
    char buffer[64];
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, magnitude, std::chars_format::scientific, 14);
    const std::string_view text(buffer, static_cast<size_t>(result.ptr - buffer));
    const size_t e = text.find('e');
    digits.push_back(text[0]);
    digits.append(text.substr(2, e - 2));
    // For 1234.5678, to_chars gives 1.23456780000000e+03, so digits become 123456780000000 and
    // point becomes 4.
    point = std::strtol(std::string(text.substr(e + 1)).c_str(), nullptr, 10) + 1;

    const int64_t keep = point + decimals;
    // keep counts the digits that survive. For 0.0004 with 2 decimals, point is -3 and keep is -1,
    // so it prints 0.00.
    if (keep < 0) {
      digits.clear();
    } else if (keep < static_cast<int64_t>(digits.size())) {
      // Example: 1234.5678 with 2 decimals keeps 123456; the next digit is 7, so it rounds up to
      // 123457, shown as 1234.57.
      const bool up = digits[static_cast<size_t>(keep)] >= '5';
      digits.resize(static_cast<size_t>(keep));
      if (up) {
        int64_t k = keep - 1;
        for (; k >= 0; --k) {
          if (digits[static_cast<size_t>(k)] == '9') {
            digits[static_cast<size_t>(k)] = '0';
          } else {
            ++digits[static_cast<size_t>(k)];
            break;
          }
        }
        // The carry ran out of digits. 9.996 with 2 decimals turns 999 into 000 and gains a 1,
        // with point 2, giving 10.00. With keep 0 (0.006, 2 decimals) the loop never runs and the
        // result is 0.01.
        if (k < 0) {
          digits.insert(digits.begin(), '1');
          ++point;
        }
      }
    }
  }
  auto digit_at = [&](int64_t index) {
    return index >= 0 && index < static_cast<int64_t>(digits.size())
               ? digits[static_cast<size_t>(index)]
               : '0';
  };

  std::string out;
  if (negative) out.push_back('-');
  if (point <= 0) {
    out.push_back('0');
  } else {
    for (int64_t k = 0; k < point; ++k) out.push_back(digit_at(k));
  }
  if (decimals > 0) {
    out.push_back(punctuation.decimal_point);
    for (int k = 0; k < decimals; ++k) out.push_back(digit_at(point + k));
  }

  add_leading_zero(out);
  return out;
}

// Leading blanks stay: "  .5" becomes "  0.5" and "-.25" becomes "-0.25"; an empty or all-blank
// text is left unchanged.
void add_leading_zero(std::string& text) {
  const size_t start = text.find_first_not_of(' ');
  if (start == std::string::npos) return;
  if (text.compare(start, 1, ".") == 0) {
    text.insert(start, "0");
  } else if (text.compare(start, 2, "-.") == 0) {
    text.replace(start, 1, "-0");
  }
}

}  // namespace qz::pilko
