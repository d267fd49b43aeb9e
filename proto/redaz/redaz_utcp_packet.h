// A raw connection packet: every byte it was given, kept as received.
#pragma once

#include <string_view>

#include "proto/redaz/redaz_packet.h"

namespace qz::proto::redaz {

class Redaz_UTCP_Packet : public Redaz_Packet {
 public:
  Redaz_UTCP_Packet();
  ~Redaz_UTCP_Packet() override;

  // Appends the kept bytes to `out` (releasing them when keep is 0), or moves
  // them into an empty `out` without a copy when keep is 0. Returns out's
  // data length, or -1.
  int32_t to_mb(common::Memory_Block& out, int32_t keep) override;
  // Keeps a copy of all `length` bytes; size() becomes length. 0, or -1 when
  // out of memory.
  int32_t from_mb(const char* bytes, int32_t length, uint32_t flags) override;
  // The format name, ",size = ", the size.
  std::string to_string(int32_t level) override;

  std::string_view bytes() const { return std::string_view(bytes_.start, bytes_.size()); }

 private:
  common::Memory_Block bytes_;
};

}  // namespace qz::proto::redaz
