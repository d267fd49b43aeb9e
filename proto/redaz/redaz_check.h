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

// True when the trailer of `trailer_length` bytes (at least 1: the method
// byte) that follows the data accepts the packet. A trailer too short for
// its method, or an unknown method, fails.
bool trailer_accepts(const char* packet, int32_t header_size, uint64_t length,
                     uint64_t trailer_length);

}  // namespace qz::proto::redaz
