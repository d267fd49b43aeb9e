// Byte strings written and shown as spaced hexadecimal ("51 5A 00 03").
#pragma once

#include <sstream>
#include <string>
#include <string_view>

namespace qz::test {

// Reads whitespace-separated hex numbers until the first token that is not one; each value keeps
// only its low byte, so "1FF" gives 0xFF, and empty text gives no bytes.
inline std::string from_hex(std::string_view text) {
  std::string bytes;
  std::istringstream in{std::string(text)};
  unsigned value = 0;
  while (in >> std::hex >> value) bytes += static_cast<char>(value);
  return bytes;
}

// Two uppercase digits per byte, high half first, single spaces between: bytes 0x5A 0x00 give "5A
// 00".
inline std::string to_hex(std::string_view bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string text;
  for (unsigned char c : bytes) {
    if (!text.empty()) text += ' ';
    text += digits[c >> 4];
    text += digits[c & 0xF];
  }
  return text;
}

}  // namespace qz::test
