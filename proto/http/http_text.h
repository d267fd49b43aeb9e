// Text routines of the HTTP message codec: the start-line scanner, the
// key=value splitter of queries and pragmas, and the Content-Length number.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "proto/http/field_list.h"

namespace qz::proto::http {

// Reads a start line the way a scanf format with whitespace directives,
// width-limited %s words and %u numbers reads it, but never beyond the line:
// a field longer than its width is cut and the next field starts at the cut.
class Start_Line_Scanner {
 public:
  explicit Start_Line_Scanner(std::string_view line) : line_(line) {}

  // A whitespace directive: skips any run of white space, possibly empty.
  void skip_space();
  // %<width>s: white space, then 1 to `width` non-space characters.
  bool word(size_t width, std::string_view& out);
  // An ordinary character of the format: must come next, no space skipped.
  bool literal(char c);
  // %<width>u (width 0: unlimited): white space, an optional sign, at least
  // one digit, all within `width` characters. A minus negates modulo 2^32;
  // values beyond 32 bits saturate.
  bool number(size_t width, uint32_t& out);

 private:
  std::string_view line_;
  size_t at_ = 0;
};

// Splits "k=v<sep>k2<sep>..." into `out`: the first "=" of an item separates
// key and value, an item without "=" has the value "", an item with an empty
// key is skipped, and a repeated key keeps its last value. Nothing is
// trimmed or decoded. `Map` is a Field_Map or another map of strings with a
// transparent comparator.
template <typename Map>
void split_pairs(std::string_view text, char separator, Map& out) {
  while (!text.empty()) {
    const size_t cut = text.find(separator);
    const std::string_view item = text.substr(0, cut);
    text = cut == std::string_view::npos ? std::string_view() : text.substr(cut + 1);

    const size_t equals = item.find('=');
    const std::string_view key = item.substr(0, equals);
    if (key.empty()) continue;
    set_field(out, key,
              equals == std::string_view::npos ? std::string_view() : item.substr(equals + 1));
  }
}

// A signed decimal after optional white space, up to the first non-digit;
// 0 when there is no number, saturated at the 64-bit limits.
int64_t parse_decimal(std::string_view text);

// ASCII case-insensitive equality.
bool equals_ignore_case(std::string_view a, std::string_view b);

}  // namespace qz::proto::http
