// The ZIP step of compressed tree and text messages: one entry "-" holding
// the plain payload, deflated, stamped with the local time and protected with
// the family's built-in password.
//
// Readers bound what an archive may expand to (max_unzipped_size), so that a
// small hostile packet cannot make them allocate much; the expanded bytes
// never take more memory than that bound. Our own writer packs whatever it
// is given: what a peer reads is that peer's limit.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/memory_block.h"

namespace qz::proto::redaz {

// Largest payload a reader takes out of one archive. Peers compress trees
// and documents of highly repetitive XML: a payload of 1 MiB commonly packs
// into a few KiB, so no ratio between the two sizes tells an honest archive
// from a bomb; an absolute bound does. Honest payloads stay below a few MiB;
// the service's four pool workers may each expand one at a time, so 16 MiB
// keeps the worst case at 64 MiB of expanded bytes.
inline constexpr size_t k_max_unzipped_size = 16u << 20;

// Largest payload a reader takes from an archive of this many bytes:
// k_max_unzipped_size, or less when deflate could not expand that many
// archive bytes to it.
size_t max_unzipped_size(size_t archive_size);

// Packs the payload and appends the archive to `out`. The archive is built
// in a buffer of payload length + 1024 bytes and must not outgrow it.
// Returns the archive's size, or a negative Zip_Error (nothing appended then).
int32_t zip_payload(const void* payload, size_t size, common::Memory_Block* out);

// Extracts the archive's entry in place of out's data, with the built-in
// password when `with_password`, without one otherwise. Returns the entry's
// size, or a negative Zip_Error with out's data empty. Entries above
// max_unzipped_size are refused before any byte is expanded, and out's
// capacity never grows beyond that size plus one byte (room for the zero a
// text keeps after its data).
int32_t unzip_payload(const char* archive, size_t size, bool with_password,
                      common::Memory_Block* out);

}  // namespace qz::proto::redaz
