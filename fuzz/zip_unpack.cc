// Any bytes as an archive. The first byte says whether a password is given;
// the rest is the archive.
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/zip_archive.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  qz::common::Zip_Unpack_Options options;
  if (data[0] & 1) options.password = "pw";
  options.max_size = 1u << 20;
  std::string out;
  const int32_t result = qz::common::zip_unpack_first(data + 1, size - 1, options, &out);
  if (result >= 0 && out.size() != static_cast<size_t>(result)) __builtin_trap();
  if (result < 0 && !out.empty()) __builtin_trap();
  return 0;
}
