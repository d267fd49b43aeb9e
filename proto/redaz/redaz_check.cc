#include "proto/redaz/redaz_check.h"

#include <openssl/evp.h>
#include <zlib.h>

#include <cstring>

#include "proto/redaz/redaz_format.h"

namespace qz::proto::redaz {

namespace {

uint32_t get_u32(const unsigned char* at) {
  return (uint32_t{at[0]} << 24) | (uint32_t{at[1]} << 16) | (uint32_t{at[2]} << 8) | at[3];
}

bool md5_matches(const void* bytes, size_t n, const unsigned char* expected) {
  unsigned char digest[k_md5_size];
  md5_digest(bytes, n, digest);
  return std::memcmp(digest, expected, k_md5_size) == 0;
}

}  // namespace

void md5_digest(const void* bytes, size_t n, unsigned char digest[16]) {
  unsigned int size = 0;
  // EVP_Digest only fails when libcrypto cannot allocate its context; a
  // zeroed digest then matches nothing honest.
  if (EVP_Digest(bytes, n, digest, &size, EVP_md5(), nullptr) != 1) {
    std::memset(digest, 0, k_md5_size);
  }
}

uint32_t seeded_crc32(const void* bytes, size_t n) {
  return static_cast<uint32_t>(crc32_z(k_crc_seed, static_cast<const Bytef*>(bytes), n));
}

void write_trailer(common::Io& io, int32_t method, const char* packet, int32_t header_size,
                   uint64_t length) {
  if (method <= 0) return;
  const char* data = packet + header_size;
  unsigned char digest[k_md5_size];
  switch (method) {
    case k_check_md5_crc:
      md5_digest(data, length, digest);
      io.write_u8(k_check_md5_crc);
      io.write_exact(digest, k_md5_size);
      io.write_u32(seeded_crc32(packet + k_check_span_offset, k_check_span));
      return;
    case k_check_md5_span:
      md5_digest(packet + k_check_span_offset, length + k_check_span, digest);
      io.write_u8(k_check_md5_span);
      io.write_exact(digest, k_md5_size);
      return;
    case k_check_crc:
      io.write_u8(k_check_crc);
      io.write_u64(seeded_crc32(data, length));
      return;
    default:
      io.write_u8(k_check_marker_only);
      io.write_u32(k_check_marker);
      return;
  }
}

bool trailer_accepts(const char* packet, int32_t header_size, uint64_t length,
                     uint64_t trailer_length) {
  if (trailer_length == 0) return false;
  const char* data = packet + header_size;
  const auto* trailer = reinterpret_cast<const unsigned char*>(data + length);
  const unsigned char* check = trailer + 1;
  const uint64_t room = trailer_length - 1;
  switch (trailer[0]) {
    case k_check_md5_crc:
      // The CRC is checked only when the trailer holds it whole.
      if (room < k_md5_size || !md5_matches(data, length, check)) return false;
      return trailer_length <= k_md5_size + 4 ||
             get_u32(check + k_md5_size) ==
                 seeded_crc32(packet + k_check_span_offset, k_check_span);
    case k_check_crc:
      return room >= 8 && get_u32(check) == 0 && get_u32(check + 4) == seeded_crc32(data, length);
    case k_check_marker_only:
      return room >= 4 && get_u32(check) == k_check_marker;
    case k_check_md5_span:
      return room >= k_md5_size &&
             md5_matches(packet + k_check_span_offset, length + k_check_span, check);
    default:
      return false;
  }
}

}  // namespace qz::proto::redaz
