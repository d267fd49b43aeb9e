// Little-endian fields at arbitrary (unaligned) byte positions, as the host
// boundary records and the shared peer block lay them out.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qz::common {

inline void put_le(unsigned char* at, uint64_t value, size_t width) {
  for (size_t i = 0; i < width; ++i) at[i] = static_cast<unsigned char>(value >> (8 * i));
}

inline uint64_t get_le(const unsigned char* at, size_t width) {
  uint64_t value = 0;
  for (size_t i = 0; i < width; ++i) value |= static_cast<uint64_t>(at[i]) << (8 * i);
  return value;
}

}  // namespace qz::common
