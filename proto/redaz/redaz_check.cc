/*
 * Writes and verifies the integrity trailers of data packets. write_trailer appends a method byte
 * followed by an MD5 digest, a seeded CRC or a fixed marker. copy_and_check reads that method byte
 * right after the data, lets plan_check choose the byte range to digest and judge whether the
 * trailer is long enough, then copies the packet in pieces, feeding each piece's overlap with that
 * range to MD5 or CRC before comparing with the stored value.
 */
#include "proto/redaz/redaz_check.h"

#include <zlib.h>

#include <cstring>

#include "common/platform/md5.h"
#include "proto/redaz/redaz_format.h"

namespace qz::proto::redaz {

namespace {

uint32_t get_u32(const unsigned char* at) {
  // Big-endian: the bytes 00 00 01 02 read as 258.
  return (uint32_t{at[0]} << 24) | (uint32_t{at[1]} << 16) | (uint32_t{at[2]} << 8) | at[3];
}

}  // namespace

void md5_digest(const void* bytes, size_t n, unsigned char digest[16]) {
  // A failing provider gives a zeroed digest, which matches nothing honest.
  common::platform::md5_digest(bytes, n, digest);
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
      // The 32-bit CRC is written widened to a 64-bit field, eight bytes in all, which is the room
      // the CRC plan demands.
      io.write_u64(seeded_crc32(data, length));
      return;
    default:
      io.write_u8(k_check_marker_only);
      io.write_u32(k_check_marker);
      return;
  }
}

namespace {

// What a trailer asks to be digested: a range of the packet, by MD5 or CRC.
struct Check_Plan {
  enum Kind { k_none, k_md5, k_crc } kind = k_none;
  uint64_t from = 0;
  uint64_t to = 0;
  bool possible = false;
};

Check_Plan plan_check(const char* packet, int32_t header_size, uint64_t length,
                      uint64_t trailer_length) {
  Check_Plan plan;
  const uint64_t data = static_cast<uint64_t>(header_size);
  // Room counts the trailer bytes after the method byte at data + length; trailer_length is at
  // least 1 here because the caller plans only when size reaches past that position.
  const uint64_t room = trailer_length - 1;
  switch (static_cast<unsigned char>(packet[data + length])) {
    case k_check_md5_crc:
      plan = {Check_Plan::k_md5, data, data + length, room >= k_md5_size};
      break;
    case k_check_crc:
      plan = {Check_Plan::k_crc, data, data + length, room >= 8};
      break;
    case k_check_marker_only:
      // The marker method digests nothing: from and to stay 0, so every piece is skipped and only
      // the marker is compared.
      plan.possible = room >= 4;
      break;
    case k_check_md5_span:
      plan = {Check_Plan::k_md5, k_check_span_offset, k_check_span_offset + length + k_check_span,
              room >= k_md5_size};
      break;
    default:
      break;
  }
  return plan;
}

// Pieces small enough to stay in the first-level cache between the copy and
// the digest.
constexpr uint64_t k_piece = 16 * 1024;

}  // namespace

bool copy_and_check(const char* packet, uint64_t size, int32_t header_size, uint64_t length,
                    char* copy) {
  const uint64_t end = static_cast<uint64_t>(header_size) + length;
  // No byte after the data means no trailer: the packet is accepted as it is.
  if (size <= end) {
    std::memcpy(copy, packet, size);
    return true;
  }
  const Check_Plan plan = plan_check(packet, header_size, length, size - end);
  if (!plan.possible) {
    std::memcpy(copy, packet, size);
    return false;
  }
  common::platform::Md5 md5;
  // An MD5 context that failed to set up rejects the packet before anything is copied.
  if (plan.kind == Check_Plan::k_md5 && !md5.ok()) return false;
  uint32_t crc = k_crc_seed;
  for (uint64_t at = 0; at < size; at += k_piece) {
    const uint64_t n = size - at < k_piece ? size - at : k_piece;
    std::memcpy(copy + at, packet + at, n);
    // The digested part of a piece is its overlap with [from, to): e.g. a piece at 16384..32768
    // against a range 100..20000 digests 16384..20000.
    const uint64_t from = at > plan.from ? at : plan.from;
    const uint64_t to = at + n < plan.to ? at + n : plan.to;
    if (from >= to) continue;
    if (plan.kind == Check_Plan::k_md5) {
      md5.update(copy + from, to - from);
    } else if (plan.kind == Check_Plan::k_crc) {
      crc = static_cast<uint32_t>(
          crc32_z(crc, reinterpret_cast<const Bytef*>(copy + from), to - from));
    }
  }
  const auto* check = reinterpret_cast<const unsigned char*>(copy + end + 1);
  switch (plan.kind) {
    case Check_Plan::k_md5: {
      unsigned char digest[k_md5_size];
      if (!md5.finish(digest) || std::memcmp(digest, check, k_md5_size) != 0) {
        return false;
      }
      // Method 1 also covers the fields after the magic when the trailer
      // holds their CRC whole.
      if (static_cast<unsigned char>(copy[end]) == k_check_md5_crc && size - end > k_md5_size + 4) {
        return get_u32(check + k_md5_size) ==
               seeded_crc32(copy + k_check_span_offset, k_check_span);
      }
      return true;
    }
    case Check_Plan::k_crc:
      // The CRC field is eight bytes: its first four must be zero and the last four must equal the
      // running CRC.
      return get_u32(check) == 0 && get_u32(check + 4) == crc;
    default:
      return get_u32(check) == k_check_marker;
  }
}

}  // namespace qz::proto::redaz
