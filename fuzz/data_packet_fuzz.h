// Any bytes as a data packet of either kind, `Packet` being
// Redaz_File_Data_Packet or Redaz_Live_Data_Packet. An accepted packet keeps
// exactly the bytes its size declares, and they are accepted again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "common/memory_block.h"
#include "proto/redaz/redaz_format.h"

namespace qz::fuzz {

template <class Packet>
int fuzz_data_packet(const uint8_t* data, size_t size) {
  if (size > proto::redaz::k_max_packet_size) return 0;
  const auto* bytes = reinterpret_cast<const char*>(data);
  Packet packet;
  if (packet.from_mb(bytes, static_cast<int32_t>(size), 0) != 0) return 0;
  const auto kept = packet.bytes();
  if (kept.size() != static_cast<size_t>(packet.size()) || kept.size() > size ||
      std::memcmp(kept.data(), bytes, kept.size()) != 0 ||
      packet.data().size() != packet.length()) {
    __builtin_trap();
  }
  packet.to_string(0);
  common::Scoped_Memory_Block out;
  if (packet.to_mb(*out, 0) != packet.size() || !packet.bytes().empty()) __builtin_trap();
  Packet again;
  if (again.from_mb(out->start, out->size(), 0) != 0) __builtin_trap();
  return 0;
}

}  // namespace qz::fuzz
