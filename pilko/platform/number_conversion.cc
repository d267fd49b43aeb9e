#include "pilko/platform/number_conversion.h"

#include <charconv>
#include <cmath>
#include <system_error>

#include "pilko/platform/automation_error.h"

namespace qz::pilko::platform {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Beyond these decimal magnitudes nothing but overflow or zero can result,
// so the exponent never needs to be exact out there.
constexpr int64_t k_beyond_range = 400;
// Enough significant digits to round correctly to a double (767 decide any
// halfway case); a nonzero tail is kept as one sticky digit.
constexpr size_t k_kept_digits = 800;
// Saturation of exponent texts such as "1E99999999999999999999".
constexpr int64_t k_exponent_limit = 1'000'000'000'000'000;

// Integers of up to 15 decimal digits and the powers of ten up to 1E22
// are exact in a double (53-bit mantissa).
constexpr size_t k_exact_digits = 15;
constexpr int64_t k_exact_power = 22;
constexpr double k_powers_of_ten[k_exact_power + 1] = {
    1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
    1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

void add_exponent_digit(int64_t* exponent, char digit) {
  if (*exponent < k_exponent_limit) *exponent = *exponent * 10 + (digit - '0');
}

}  // namespace

std::string double_to_text(double value, const Number_Punctuation& punctuation) {
  if (value == 0) return "0";
  char buffer[64];
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 15);
  std::string text(buffer, result.ptr);
  for (char& c : text) {
    if (c == '.') {
      c = punctuation.decimal_point;
    } else if (c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 'a' + 'A');  // "e+16" -> "E+16"; "inf", "nan"
    }
  }
  return text;
}

int32_t compose_decimal(bool negative, std::string_view digits, int64_t point_position,
                        double* out) {
  size_t first = 0;
  while (first < digits.size() && digits[first] == '0') ++first;
  if (first == digits.size()) {
    *out = negative ? -0.0 : 0.0;
    return 0;
  }
  // Few digits and a small exponent: the digits make an integer that a
  // double holds exactly, and so does the power of ten, so one IEEE
  // multiplication or division rounds correctly, as the slow road would.
  // This is the road of nearly every number typed or read from a drawing.
  const size_t significant_digits = digits.size() - first;
  const int64_t scale = point_position - static_cast<int64_t>(digits.size());
  if (significant_digits <= k_exact_digits && scale >= -k_exact_power && scale <= k_exact_power) {
    uint64_t mantissa = 0;
    for (size_t k = first; k < digits.size(); ++k) {
      mantissa = mantissa * 10 + static_cast<uint64_t>(digits[k] - '0');
    }
    const double m = static_cast<double>(mantissa);
    const double value = scale >= 0 ? m * k_powers_of_ten[scale] : m / k_powers_of_ten[-scale];
    *out = negative ? -value : value;
    return 0;
  }
  // Decimal exponent of the first significant digit.
  const int64_t magnitude = point_position - static_cast<int64_t>(first) - 1;
  if (magnitude > k_beyond_range) return k_err_overflow;
  if (magnitude < -k_beyond_range) {
    *out = negative ? -0.0 : 0.0;
    return 0;
  }
  std::string_view significant = digits.substr(first);
  std::string canonical;
  canonical.reserve(std::min(significant.size(), k_kept_digits + 1) + 16);
  canonical.push_back(significant[0]);
  canonical.push_back('.');
  if (significant.size() > k_kept_digits) {
    canonical.append(significant.substr(1, k_kept_digits - 1));
    if (significant.substr(k_kept_digits).find_first_not_of('0') != std::string_view::npos) {
      canonical.push_back('1');
    }
  } else {
    canonical.append(significant.substr(1));
  }
  canonical.push_back('e');
  canonical.append(std::to_string(magnitude));

  double value = 0;
  const auto result = std::from_chars(canonical.data(), canonical.data() + canonical.size(), value);
  if (result.ec == std::errc::result_out_of_range) {
    if (magnitude > 0) return k_err_overflow;
    value = 0;
  } else if (result.ec != std::errc() || std::isinf(value)) {
    return k_err_overflow;
  }
  *out = negative ? -value : value;
  return 0;
}

Number_Conversion text_to_double(std::string_view text, const Number_Punctuation& punctuation) {
  Number_Conversion conversion;
  conversion.error = k_err_type_mismatch;
  const char decimal = punctuation.decimal_point;
  char separator = punctuation.thousands_separator;
  if (separator == decimal || separator == '.' || is_digit(separator) || separator == '+' ||
      separator == '-') {
    separator = '\0';
  }

  size_t i = 0;
  const size_t n = text.size();
  const std::string_view currency = punctuation.currency_symbol;
  auto currency_at = [&](size_t at) {
    return !currency.empty() && text.substr(at, currency.size()) == currency;
  };
  while (i < n && is_blank(text[i])) ++i;
  bool negative = false;
  bool signed_text = false;
  if (i < n && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    signed_text = true;
    ++i;
  }
  bool currency_seen = false;
  if (currency_at(i)) {
    currency_seen = true;
    i += currency.size();
    while (i < n && is_blank(text[i])) ++i;
    if (!signed_text && i < n && (text[i] == '+' || text[i] == '-')) {
      negative = text[i] == '-';
      ++i;
    }
  }
  std::string digits;
  int64_t integer_digits = 0;
  bool point = false;
  for (; i < n; ++i) {
    const char c = text[i];
    if (is_digit(c)) {
      digits.push_back(c);
      if (!point) ++integer_digits;
    } else if (!point && (c == decimal || c == '.')) {
      point = true;
    } else if (!point && separator != '\0' && c == separator && !digits.empty() && i + 1 < n &&
               is_digit(text[i + 1])) {
      // A grouping separator between two integer digits.
    } else {
      break;
    }
  }
  if (digits.empty()) return conversion;

  int64_t exponent = 0;
  if (i < n && (text[i] == 'e' || text[i] == 'E' || text[i] == 'd' || text[i] == 'D')) {
    ++i;
    bool negative_exponent = false;
    if (i < n && (text[i] == '+' || text[i] == '-')) {
      negative_exponent = text[i] == '-';
      ++i;
    }
    if (i == n || !is_digit(text[i])) return conversion;
    for (; i < n && is_digit(text[i]); ++i) add_exponent_digit(&exponent, text[i]);
    if (negative_exponent) exponent = -exponent;
  }
  while (i < n && is_blank(text[i])) ++i;
  if (!currency_seen && currency_at(i)) {
    i += currency.size();
    while (i < n && is_blank(text[i])) ++i;
  }
  if (i != n) return conversion;

  conversion.error =
      compose_decimal(negative, digits, integer_digits + exponent, &conversion.value);
  if (conversion.error != 0) conversion.value = 0;
  return conversion;
}

}  // namespace qz::pilko::platform
