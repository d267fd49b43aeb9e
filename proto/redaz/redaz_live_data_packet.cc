/*
 * Adds the format-21 specifics to Redaz_Data_Packet: a 60-byte header whose fields after the id
 * are pack_num, pack_len, offset, data length and an extra word, read and written in that wire
 * order.
 */
#include "proto/redaz/redaz_live_data_packet.h"

namespace qz::proto::redaz {

Redaz_Live_Data_Packet::Redaz_Live_Data_Packet() : Redaz_Data_Packet(k_format_live) {}

int32_t Redaz_Live_Data_Packet::header_size() const { return k_live_header_size; }

// Every field is stored first, because build writes them from the members through write_fields.
int32_t Redaz_Live_Data_Packet::data(const void* id, uint64_t pack_num, uint32_t pack_len,
                                     uint64_t offset, uint32_t extra, const void* bytes,
                                     uint32_t length, int32_t method) {
  set_id(id);
  pack_num_ = pack_num;
  pack_len_ = pack_len;
  offset_ = offset;
  extra_ = extra;
  return build(bytes, length, method, "data");
}

// The data length comes before the extra word on the wire, so it is held in a local until extra_
// is read.
uint64_t Redaz_Live_Data_Packet::read_fields(common::Io& io) {
  pack_num_ = io.read_u64();
  pack_len_ = io.read_u32();
  offset_ = io.read_u64();
  const uint64_t length = io.read_u64();
  extra_ = io.read_u32();
  return length;
}

void Redaz_Live_Data_Packet::write_fields(common::Io& io, uint32_t length) {
  io.write_u64(pack_num_);
  io.write_u32(pack_len_);
  io.write_u64(offset_);
  io.write_u64(length);
  io.write_u32(extra_);
}

const char* Redaz_Live_Data_Packet::class_name() const { return "Redaz_Live_Data_Packet"; }

// Io_Exception messages from from_mb are printed with no prefix.
std::string Redaz_Live_Data_Packet::io_error_prefix() const { return std::string(); }

}  // namespace qz::proto::redaz
