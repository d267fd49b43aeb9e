// The ZIP step of compressed tree and text messages: one entry "-" holding
// the plain payload, deflated, stamped with the local time and protected with
// the family's built-in password.
//
// Readers bound what an archive may expand to (max_unzipped_size), so that a
// small hostile packet cannot make them allocate much; writers refuse to make
// an archive that a reader would refuse.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/memory_block.h"

namespace qz::proto::redaz {

// Honest trees and texts compress a few times, rarely ten; a bomb asks for a
// thousand. An archive may expand 32-fold, plus 64 KiB for small packets.
inline constexpr size_t k_max_zip_ratio = 32;
inline constexpr size_t k_zip_allowance = 64 * 1024;

// Largest payload a reader takes from an archive of this many bytes.
size_t max_unzipped_size(size_t archive_size);

// Packs the payload and appends the archive to `out`. The archive is built
// in a buffer of payload length + 1024 bytes and must not outgrow it.
// Returns the archive's size, or a negative Zip_Error (nothing appended then),
// also when the archive is so small that a reader would take it for a bomb.
int32_t zip_payload(const void* payload, size_t size, common::Memory_Block* out);

// Extracts the archive's entry in place of out's data, with the built-in
// password when `with_password`, without one otherwise. Returns the entry's
// size, or a negative Zip_Error with out's data empty.
int32_t unzip_payload(const char* archive, size_t size, bool with_password,
                      common::Memory_Block* out);

}  // namespace qz::proto::redaz
