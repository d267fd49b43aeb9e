// Any bytes as a raw connection packet: kept exactly, given back exactly.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "common/memory_block.h"
#include "proto/redaz/redaz_utcp_packet.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* bytes = reinterpret_cast<const char*>(data);
  qz::proto::redaz::Redaz_UTCP_Packet packet;
  if (packet.from_mb(bytes, static_cast<int32_t>(size), 0) != 0) return 0;
  if (packet.bytes().size() != size ||
      (size > 0 && std::memcmp(packet.bytes().data(), bytes, size) != 0)) {
    __builtin_trap();
  }
  packet.to_string(0);
  qz::common::Scoped_Memory_Block kept;
  if (packet.to_mb(*kept, 1) != static_cast<int32_t>(size)) __builtin_trap();
  qz::common::Scoped_Memory_Block moved;
  if (packet.to_mb(*moved, 0) != static_cast<int32_t>(size)) __builtin_trap();
  if (size > 0 && std::memcmp(moved->start, bytes, size) != 0) __builtin_trap();
  return 0;
}
