/*
 * Implements the start-line scanner and the number and case helpers. Each scanner call except
 * literal first skips white space, then consumes characters from one shared position, so a parser
 * chains calls in field order and stops at the first false.
 */
#include "proto/http/http_text.h"

#include <algorithm>
#include <limits>

namespace qz::proto::http {

namespace {

// White space as the C locale's isspace sees it. Every such character is at
// most ' ', so the common case costs one comparison.
bool is_space(char c) {
  // Tab through carriage return (tab, line feed, vertical tab, form feed, carriage return), plus
  // the space itself.
  const auto u = static_cast<unsigned char>(c);
  return u <= ' ' && (u == ' ' || (u >= '\t' && u <= '\r'));
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

// The loops work on local copies of the position: stores through `this`
// inside them would be repeated for every character.
void Start_Line_Scanner::skip_space() {
  size_t at = at_;
  while (at < line_.size() && is_space(line_[at])) ++at;
  at_ = at;
}

bool Start_Line_Scanner::word(size_t width, std::string_view& out) {
  skip_space();
  const char* const from = line_.data() + at_;
  // Both the width and the rest of the line cap the scan; at the end of the line the word is empty
  // and the call fails, with the spaces already consumed.
  const char* const limit = from + std::min(width, line_.size() - at_);
  const char* p = from;
  while (p < limit && !is_space(*p)) ++p;
  if (p == from) return false;
  out = std::string_view(from, static_cast<size_t>(p - from));
  at_ += static_cast<size_t>(p - from);
  return true;
}

bool Start_Line_Scanner::literal(char c) {
  if (at_ >= line_.size() || line_[at_] != c) return false;
  ++at_;
  return true;
}

bool Start_Line_Scanner::number(size_t width, uint32_t& out) {
  skip_space();
  // The sign counts against the width: with width 1, "-5" takes the sign, has no room left for a
  // digit and fails.
  size_t left = width == 0 ? line_.size() : width;
  bool negative = false;
  if (at_ < line_.size() && left > 0 && (line_[at_] == '+' || line_[at_] == '-')) {
    negative = line_[at_] == '-';
    ++at_;
    --left;
  }
  uint64_t value = 0;
  size_t digits = 0;
  while (at_ < line_.size() && left > 0 && is_digit(line_[at_])) {
    // Accumulation stops once the value passes 32 bits, so it stays below 2^32 * 10 and cannot
    // overflow 64 bits; the remaining digits are still consumed.
    if (value <= std::numeric_limits<uint32_t>::max()) value = value * 10 + (line_[at_] - '0');
    ++at_;
    --left;
    ++digits;
  }
  if (digits == 0) return false;
  if (value > std::numeric_limits<uint32_t>::max()) value = std::numeric_limits<uint32_t>::max();
  out = static_cast<uint32_t>(value);
  // Unsigned negation wraps: "-1" yields 4294967295.
  if (negative) out = 0u - out;
  return true;
}

int64_t parse_decimal(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && is_space(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  constexpr uint64_t k_limit = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  uint64_t value = 0;
  for (; i < text.size() && is_digit(text[i]); ++i) {
    const uint64_t digit = static_cast<uint64_t>(text[i] - '0');
    // Saturate one past the positive limit, which is the negative one.
    value = value > (k_limit + 1 - digit) / 10 ? k_limit + 1 : value * 10 + digit;
  }
  if (negative) {
    return value > k_limit ? std::numeric_limits<int64_t>::min() : -static_cast<int64_t>(value);
  }
  return value > k_limit ? std::numeric_limits<int64_t>::max() : static_cast<int64_t>(value);
}

bool equals_ignore_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace qz::proto::http
