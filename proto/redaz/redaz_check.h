// The integrity trailers of data packets (layout in redaz_format.h): MD5
// from OpenSSL's libcrypto, CRC-32 from zlib run from a non-zero seed.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/io.h"

namespace qz::proto::redaz {

// MD5 (RFC 1321) of n bytes.
void md5_digest(const void* bytes, size_t n, unsigned char digest[16]);
// zlib's CRC-32 of n bytes with k_crc_seed as the running CRC.
uint32_t seeded_crc32(const void* bytes, size_t n);

// Writes the trailer of `method` for a packet whose header of `header_size`
// bytes and `length` data bytes start at `packet`: nothing for a method of
// 0 or less, methods 1, 2 and 4 as defined, the marker (method 3) for any
// other. Raises Io_Exception when the stream cannot take it.
void write_trailer(common::Io& io, int32_t method, const char* packet, int32_t header_size,
                   uint64_t length);

// Copies the `size` bytes of a packet (header, `length` data bytes, then the
// trailer, if size leaves room for one) to `copy` and checks the trailer on
// the way: each piece is digested while it is still in the cache, so that
// checking and copying read the input once. A packet without room for a
// trailer is accepted unchecked; a trailer too short for its method, or of
// an unknown method, fails. False when the packet is not accepted (the copy
// must be dropped then).
bool copy_and_check(const char* packet, uint64_t size, int32_t header_size, uint64_t length,
                    char* copy);

}  // namespace qz::proto::redaz
