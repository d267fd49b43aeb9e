// The viewer's record, the same on every platform.
#include "common/platform/debug_viewer.h"

#include <cstring>

#include "common/little_endian.h"

namespace qz::common::platform {
namespace {

uint32_t colour_of(int32_t level) {
  switch (level) {
    case 2:
      return 0x00FF00;
    case 4:
      return 0xFF0000;
    case 8:
      return 0x0000FF;
    default:
      return 0;
  }
}

}  // namespace

std::vector<unsigned char> debug_viewer_record(int32_t level, std::string_view text) {
  const size_t total = text.size() + k_debug_viewer_overhead;
  std::vector<unsigned char> record(total, 0);
  unsigned char* at = record.data();
  const uint32_t colour = colour_of(level);
  put_le(at + 0, k_debug_viewer_magic, 4);
  put_le(at + 4, k_debug_viewer_version, 4);
  put_le(at + 8, total, 4);
  put_le(at + 12, 0, 4);
  at[16] = static_cast<unsigned char>(level);
  put_le(at + 20, colour, 4);
  put_le(at + 24, colour != 0 ? 1 : 0, 4);
  put_le(at + 28, text.size(), 4);
  if (!text.empty()) std::memcpy(at + 32, text.data(), text.size());
  // The zero byte and the padding after the text are already zero.
  return record;
}

}  // namespace qz::common::platform
