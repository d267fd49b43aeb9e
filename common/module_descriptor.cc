/*
 * Writes the library's identity, version, limits and callback into the host's descriptor record at
 * the offsets Descriptor_Layout gives. It then hands back the host's callback, read from the same
 * record.
 */
#include "common/module_descriptor.h"

#include <cstdio>
#include <cstring>

#include "common/little_endian.h"

namespace qz::common {

namespace {

// Bounded formatted print into the whole field width: always NUL-terminated.
void put_text(unsigned char* at, size_t width, const char* text) {
  // snprintf cuts the text to width - 1 characters and always writes the terminator. Bytes after
  // the terminator keep whatever the host left there.
  std::snprintf(reinterpret_cast<char*>(at), width, "%s", text);
}

}  // namespace

int32_t fill_module_descriptor(unsigned char* record, int32_t version,
                               const Descriptor_Layout& layout, uint64_t module_callback,
                               uint64_t* host_callback) {
  using L = Descriptor_Layout;
  // Only versions 0 and below are accepted. On either rejection the record is left unchanged.
  if (version >= 1) return -1;
  if (record == nullptr) return -1;

  put_text(record + L::k_product, L::k_product_width, "zef");
  put_text(record + L::k_module_name, L::k_module_name_width, "tov");
  put_text(record + L::k_description, L::k_description_width, "tov service");
  put_le(record + L::k_version_patch, k_version_patch, 2);

  // Every host bit except 0x2 is cleared before the flags are written back.
  const uint32_t flags =
      static_cast<uint32_t>(get_le(record + L::k_flags, 4)) & k_flag_host_drives;
  put_le(record + L::k_flags, flags, 4);

  put_le(record + L::k_limit_a, k_limit_value, 4);
  put_le(record + L::k_limit_b, k_limit_value, 4);
  put_le(record + L::k_version_major, k_version_major, 2);
  put_le(record + L::k_version_minor, k_version_minor, 2);
  put_le(record + L::k_version_build, k_version_build, 2);

  // The module callback is published only when the host set the drive bit; otherwise the field is
  // written as zero.
  put_le(record + L::k_callback, flags != 0 ? module_callback : 0, layout.pointer_width);
  // On a 64-bit layout (pointer width 8), the host callback is read from offset 884 + 8 = 892.
  if (host_callback != nullptr) {
    *host_callback = get_le(record + layout.host_callback(), layout.pointer_width);
  }
  return 0;
}

}  // namespace qz::common
