#include "proto/redaz/redaz_zip.h"

#include <limits>

#include "common/zip_archive.h"
#include "proto/redaz/redaz_format.h"

namespace qz::proto::redaz {

size_t max_unzipped_size(size_t archive_size) {
  constexpr size_t k_cap = std::numeric_limits<int32_t>::max();
  if (archive_size > (k_cap - k_zip_allowance) / k_max_zip_ratio) return k_cap;
  return archive_size * k_max_zip_ratio + k_zip_allowance;
}

int32_t zip_payload(const void* payload, size_t size, common::Memory_Block* out) {
  common::Zip_Pack_Options options;
  options.entry_name = k_zip_entry_name;
  options.password = k_zip_password;
  options.max_archive_size = size + k_zip_buffer_slack;
  std::string archive;
  const int32_t result = common::zip_pack(payload, size, options, &archive);
  if (result < 0) return result;
  if (size > max_unzipped_size(archive.size())) return common::k_zip_too_large;
  return out->append(archive.data(), archive.size()) ? result : common::k_zip_output_failed;
}

int32_t unzip_payload(const char* archive, size_t size, bool with_password,
                      common::Memory_Block* out) {
  out->end = out->start;
  common::Zip_Unpack_Options options;
  if (with_password) options.password = k_zip_password;
  options.max_size = max_unzipped_size(size);
  return common::zip_unpack_first(archive, size, options, out);
}

}  // namespace qz::proto::redaz
