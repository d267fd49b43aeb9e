// 128-bit class and interface identifiers, in the registry text form
// "{8D3E5A51-6F0B-4C7E-9A2D-3B5C1E7F9A04}".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qz::pilko::platform {

struct Guid {
  uint32_t data1;
  uint16_t data2;
  uint16_t data3;
  uint8_t data4[8];

  // Upper-case hexadecimal in braces.
  std::string to_string() const;
  // The braced form, hex digits in either case; nullopt for anything else.
  static std::optional<Guid> parse(std::string_view text);
};

bool operator==(const Guid& a, const Guid& b);
inline bool operator!=(const Guid& a, const Guid& b) { return !(a == b); }

}  // namespace qz::pilko::platform
