#include "proto/redaz/redaz_zip.h"

#include <algorithm>

#include "common/zip_archive.h"
#include "proto/redaz/redaz_format.h"

namespace qz::proto::redaz {

size_t max_unzipped_size(size_t archive_size) {
  const uint64_t possible = common::zip_max_inflated_size(archive_size);
  return static_cast<size_t>(std::min<uint64_t>(possible, k_max_unzipped_size));
}

int32_t zip_payload(const void* payload, size_t size, common::Memory_Block* out) {
  common::Zip_Pack_Options options;
  options.entry_name = k_zip_entry_name;
  options.password = k_zip_password;
  options.max_archive_size = size + k_zip_buffer_slack;
  std::string archive;
  const int32_t result = common::zip_pack(payload, size, options, &archive);
  if (result < 0) return result;
  return out->append(archive.data(), archive.size()) ? result : common::k_zip_output_failed;
}

int32_t unzip_payload(const char* archive, size_t size, bool with_password,
                      common::Memory_Block* out) {
  out->end = out->start;
  common::Zip_Unpack_Options options;
  if (with_password) options.password = k_zip_password;
  options.max_size = max_unzipped_size(size);
  // The reader never passes more than max_size bytes: growth by half again
  // is capped there (and one byte more for a text's closing zero), so the
  // bound holds for the memory as well as for the data.
  const auto cap = static_cast<int64_t>(options.max_size) + 1;
  const int32_t result =
      common::zip_unpack_first(archive, size, options, [out, cap](const char* bytes, size_t n) {
        const int64_t needed = static_cast<int64_t>(out->size()) + static_cast<int64_t>(n);
        if (needed >= cap) return false;
        if (needed >= out->capacity) {
          const int64_t grown = std::max<int64_t>(out->capacity + out->capacity / 2, needed + 1);
          if (!out->grow(static_cast<int32_t>(std::min(grown, cap)))) return false;
        }
        return out->append(bytes, n);
      });
  if (result < 0) out->end = out->start;
  return result;
}

}  // namespace qz::proto::redaz
