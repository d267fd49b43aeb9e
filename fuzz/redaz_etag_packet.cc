// Any bytes as a tree message. A message that decodes must encode again,
// decode from that encoding and encode to the same bytes; its arena stays
// within a small multiple of what the input may expand to.
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/memory_block.h"
#include "proto/redaz/redaz_etag_packet.h"
#include "proto/redaz/redaz_zip.h"

namespace {

using qz::proto::redaz::Redaz_Etag_Packet;

std::string encode(Redaz_Etag_Packet& packet) {
  qz::common::Scoped_Memory_Block out;
  if (packet.to_mb(*out, 1) < 0) __builtin_trap();
  return std::string(out->start, static_cast<size_t>(out->size()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > qz::proto::redaz::k_max_packet_size) return 0;
  const auto* bytes = reinterpret_cast<const char*>(data);
  const auto length = static_cast<int32_t>(size);
  // The last byte picks the flags, so that every path is reached.
  const uint32_t flags = size == 0 ? 0 : data[size - 1] % 3;

  Redaz_Etag_Packet packet;
  if (packet.from_mb(bytes, length, flags) != 0) return 0;
  if (packet.reserved() > 16 * qz::proto::redaz::max_unzipped_size(size) + 4096) __builtin_trap();
  if ((flags & Redaz_Etag_Packet::k_keep_encoded) != 0) {
    if (packet.cached() != std::string(bytes, static_cast<size_t>(packet.size()))) __builtin_trap();
    return 0;
  }
  packet.to_string(2);
  packet.clear_cache();
  const std::string first = encode(packet);
  Redaz_Etag_Packet again;
  if (again.from_mb(first.data(), static_cast<int32_t>(first.size()), flags) != 0) __builtin_trap();
  // The archive's time stamp may differ between two encodings: compare
  // plain encodings.
  packet.set_format(qz::proto::redaz::k_format_etag);
  again.set_format(qz::proto::redaz::k_format_etag);
  packet.clear_cache();
  again.clear_cache();
  if (encode(packet) != encode(again)) __builtin_trap();
  return 0;
}
