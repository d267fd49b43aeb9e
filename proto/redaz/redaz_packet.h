// Base of the peer-to-peer packet family: every packet starts with the
// common header (magic, format, size; see redaz_format.h), and its format
// code selects the class that reads it.
//
// Every codec of the family reports -1 and never lets an exception out;
// causes worth a log line are written to the standard error stream, each
// with its class and operation as prefix.
#pragma once

#include <cstdint>

#include "common/memory_block.h"
#include "common/packet.h"
#include "proto/redaz/redaz_format.h"

namespace qz::proto::redaz {

class Redaz_Packet : public common::Packet {
 public:
  // Bytes of the packet on the wire, as decoded or last encoded.
  int32_t size() override { return size_; }

  uint16_t format() const { return format_; }
  void set_format(uint16_t format) { format_ = format; }

 protected:
  explicit Redaz_Packet(uint16_t format) : Packet(common::k_protocol_redaz), format_(format) {}

  // Hands `kept` over to `out`, as raw and data packets do: appended when
  // `keep` is non-zero or `out` already holds bytes (and then released when
  // keep is 0), moved without a copy when keep is 0 and `out` is empty.
  // Returns out's data length, or -1 (negative keep, out of memory).
  static int32_t hand_over(common::Memory_Block& kept, common::Memory_Block& out, int32_t keep);

  uint16_t format_;
  int32_t size_ = 0;
};

}  // namespace qz::proto::redaz
