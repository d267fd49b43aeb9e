// One-entry ZIP archives held in memory: packing a payload into a new archive
// and reading the first entry of an archive back out. Used for the packed
// configuration file and for compressed peer-to-peer packets.
//
// Archives are standard: deflate (or stored, when reading), local-time
// stamps, CRC-32, and traditional PKWARE encryption when a password is given.
// Both directions work on caller memory only and are safe on hostile input:
// every failure is a negative result, reads never leave the input, and an
// entry is refused before any output when its declared size is larger than
// the caller allows or than its compressed bytes could possibly inflate to.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <string>

#include "common/memory_block.h"

namespace qz::common {

// Results below 0. Everything else is a byte count.
enum Zip_Error : int32_t {
  k_zip_bad_argument = -1,       // null data with a non-zero size, or input too large
  k_zip_bad_archive = -2,        // not a ZIP archive, or no entry in it
  k_zip_unsupported = -3,        // compression method other than stored or deflate
  k_zip_too_large = -4,          // declared size over the limit or absurd for the input
  k_zip_password_required = -5,  // the entry is encrypted and no password was given
  k_zip_wrong_password = -6,     // the encryption header does not match the password
  k_zip_corrupt = -7,            // inflate error, short data or CRC mismatch
  k_zip_output_failed = -8,      // the sink refused bytes, the output buffer could not
                                 // grow, or the archive outgrew its size limit
};

// Most bytes that `compressed` bytes of deflate data can expand to: deflate
// cannot turn one byte into more than about 1032 (a 258-byte match costs at
// least two bits), plus a little for the stream's ends. An entry declaring
// more is refused whatever the caller allows.
uint64_t zip_max_inflated_size(uint64_t compressed);

// The text of a result, for log lines ("ok" for counts).
const char* zip_error_text(int32_t result);

struct Zip_Pack_Options {
  // Name of the single entry.
  std::string entry_name = "-";
  // Empty: no encryption.
  std::string password;
  // zlib level, -1 for zlib's default.
  int level = -1;
  // When not 0, the whole archive must fit in this many bytes; a write past it
  // fails the packing.
  size_t max_archive_size = 0;
  // Time stamp of the entry, as local time; the current time when empty.
  std::optional<std::time_t> stamp;
};

// Packs `size` bytes into a new archive and appends the archive to `out`.
// Returns the archive's size, or a negative Zip_Error (then nothing is
// appended).
int32_t zip_pack(const void* data, size_t size, const Zip_Pack_Options& options, Memory_Block* out);
int32_t zip_pack(const void* data, size_t size, const Zip_Pack_Options& options, std::string* out);

// Receives the extracted bytes in order; returning false fails the extraction
// with k_zip_output_failed.
using Zip_Sink = std::function<bool(const char* bytes, size_t n)>;

struct Zip_Unpack_Options {
  // Used only when the entry is encrypted.
  std::string password;
  // Largest uncompressed size accepted. Never above 2^31 - 1.
  size_t max_size = 64u << 20;
};

// Extracts the first entry of the archive in `archive` (bytes before the
// archive proper, such as a packet header, are allowed, except in front of a
// Zip64 archive, whose end records give absolute offsets). Returns the entry's
// size, or a negative Zip_Error. Bytes may already have reached the sink when
// a later check (CRC, short data) fails: the caller must drop them then.
int32_t zip_unpack_first(const void* archive, size_t size, const Zip_Unpack_Options& options,
                         const Zip_Sink& sink);
// Same, appending to `out`; on failure `out` is left as it was.
int32_t zip_unpack_first(const void* archive, size_t size, const Zip_Unpack_Options& options,
                         Memory_Block* out);
int32_t zip_unpack_first(const void* archive, size_t size, const Zip_Unpack_Options& options,
                         std::string* out);

}  // namespace qz::common
