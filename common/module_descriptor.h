// The record the host hands to the library's export, filled byte by byte.
// The host owns the record; the library writes only the fields below and
// leaves every other byte (the host's own area, 332..875) untouched.
//
//   offset  width    field            direction
//        0  u16      version_major    out   3
//        2  u16      version_minor    out   2
//        4  u16      version_patch    out   0
//        6  u16      version_build    out   7201
//        8  u32      limit_a          out   50000
//       12  char[32] product          out   "zef"
//       44  char[32] module_name      out   "tov"
//       76  char[256] description     out   "tov service"
//      332  544      host's own       --
//      876  u32      limit_b          out   50000
//      880  u32      flags            in/out  reduced to flags & 0x2
//      884  ptr      callback         out   module callback, or null
//  884+ptr  ptr      host_callback    in    the host's callback
//
// All integers little-endian. Pointers are 4 bytes on a 32-bit build (so
// host_callback sits at 888) and 8 bytes on a 64-bit build (at 892).
#pragma once

#include <cstddef>
#include <cstdint>

namespace qz::common {

struct Descriptor_Layout {
  size_t pointer_width;

  static constexpr size_t k_version_major = 0;
  static constexpr size_t k_version_minor = 2;
  static constexpr size_t k_version_patch = 4;
  static constexpr size_t k_version_build = 6;
  static constexpr size_t k_limit_a = 8;
  static constexpr size_t k_product = 12;
  static constexpr size_t k_product_width = 32;
  static constexpr size_t k_module_name = 44;
  static constexpr size_t k_module_name_width = 32;
  static constexpr size_t k_description = 76;
  static constexpr size_t k_description_width = 256;
  static constexpr size_t k_host_area = 332;
  static constexpr size_t k_host_area_width = 544;
  static constexpr size_t k_limit_b = 876;
  static constexpr size_t k_flags = 880;
  static constexpr size_t k_callback = 884;

  constexpr size_t host_callback() const { return k_callback + pointer_width; }
  constexpr size_t record_size() const { return host_callback() + pointer_width; }

  static constexpr Descriptor_Layout native() { return {sizeof(void*)}; }
};

// Host capability bit: the host can drive the module through its callback.
constexpr uint32_t k_flag_host_drives = 0x2;

constexpr uint16_t k_version_major = 3;
constexpr uint16_t k_version_minor = 2;
constexpr uint16_t k_version_patch = 0;
constexpr uint16_t k_version_build = 7201;
constexpr uint32_t k_limit_value = 50000;

// Fills the record at `record` (at least layout.record_size() bytes) for a
// startup call with `version`. `module_callback` is the value written as the
// callback field (only its low pointer_width bytes are stored). On success
// returns 0 and stores the host's callback field in *host_callback; returns -1
// without touching the record for a version of 1 or more or a null record.
int32_t fill_module_descriptor(unsigned char* record, int32_t version,
                               const Descriptor_Layout& layout, uint64_t module_callback,
                               uint64_t* host_callback);

}  // namespace qz::common
