/*
 * Converts a 128-bit identifier to and from its braced registry text, with data1, data2, data3 and
 * the eight data4 bytes in that order.
 */
#include "pilko/platform/guid.h"

#include <cstdio>
#include <cstring>

namespace qz::pilko::platform {
namespace {

// -1 for any non-hex character, which makes read_hex reject the whole text.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads `count` hex digits at text[at].
bool read_hex(std::string_view text, size_t at, size_t count, uint64_t* out) {
  uint64_t value = 0;
  for (size_t k = 0; k < count; ++k) {
    const int digit = hex_value(text[at + k]);
    if (digit < 0) return false;
    value = value * 16 + static_cast<uint64_t>(digit);
  }
  *out = value;
  return true;
}

}  // namespace

// 40 bytes hold the 38 characters plus the terminator.
std::string Guid::to_string() const {
  char text[40];
  std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", data1,
                data2, data3, data4[0], data4[1], data4[2], data4[3], data4[4], data4[5], data4[6],
                data4[7]);
  return text;
}

// The length and dash checks keep every read_hex call inside the text; data4's first two bytes sit
// before the dash at 24, so the byte offsets jump from 22 to 25.
std::optional<Guid> Guid::parse(std::string_view text) {
  // {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}
  if (text.size() != 38 || text[0] != '{' || text[37] != '}' || text[9] != '-' || text[14] != '-' ||
      text[19] != '-' || text[24] != '-') {
    return std::nullopt;
  }
  Guid g{};
  uint64_t v = 0;
  if (!read_hex(text, 1, 8, &v)) return std::nullopt;
  g.data1 = static_cast<uint32_t>(v);
  if (!read_hex(text, 10, 4, &v)) return std::nullopt;
  g.data2 = static_cast<uint16_t>(v);
  if (!read_hex(text, 15, 4, &v)) return std::nullopt;
  g.data3 = static_cast<uint16_t>(v);
  static const size_t k_byte_at[8] = {20, 22, 25, 27, 29, 31, 33, 35};
  for (size_t k = 0; k < 8; ++k) {
    if (!read_hex(text, k_byte_at[k], 2, &v)) return std::nullopt;
    g.data4[k] = static_cast<uint8_t>(v);
  }
  return g;
}

bool operator==(const Guid& a, const Guid& b) {
  return a.data1 == b.data1 && a.data2 == b.data2 && a.data3 == b.data3 &&
         std::memcmp(a.data4, b.data4, sizeof a.data4) == 0;
}

}  // namespace qz::pilko::platform
