/*
 * Adds the format-2 specifics to Redaz_Data_Packet: a 44-byte header whose fields after the id are
 * the 64-bit offset and data length.
 */
#include "proto/redaz/redaz_file_data_packet.h"

namespace qz::proto::redaz {

Redaz_File_Data_Packet::Redaz_File_Data_Packet() : Redaz_Data_Packet(k_format_file) {}

int32_t Redaz_File_Data_Packet::header_size() const { return k_file_header_size; }

// Stores the id (zeroed when null) and offset, which build then writes through write_fields.
int32_t Redaz_File_Data_Packet::data(const void* id, uint64_t offset, const void* bytes,
                                     uint32_t length, int32_t method) {
  set_id(id);
  offset_ = offset;
  return build(bytes, length, method, "data");
}

// The wire length is returned as read, all 64 bits; the base class checks it.
uint64_t Redaz_File_Data_Packet::read_fields(common::Io& io) {
  offset_ = io.read_u64();
  return io.read_u64();
}

void Redaz_File_Data_Packet::write_fields(common::Io& io, uint32_t length) {
  io.write_u64(offset_);
  io.write_u64(length);
}

const char* Redaz_File_Data_Packet::class_name() const { return "Redaz_File_Data_Packet"; }

std::string Redaz_File_Data_Packet::io_error_prefix() const {
  return "Redaz_File_Data_Packet::from_mb: error: ";
}

}  // namespace qz::proto::redaz
