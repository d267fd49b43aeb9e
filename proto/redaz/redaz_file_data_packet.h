// A chunk of a file (format 2): id, offset, data length, data, trailer.
#pragma once

#include "proto/redaz/redaz_data_packet.h"

namespace qz::proto::redaz {

class Redaz_File_Data_Packet : public Redaz_Data_Packet {
 public:
  Redaz_File_Data_Packet();

  int32_t header_size() const override;

  // Builds the packet from `length` data bytes with the trailer of `method`
  // (0 or less: none; 1, 2, 4; any other: the marker of method 3). 0, or -1
  // with a "Redaz_File_Data_Packet::data: error: " line.
  int32_t data(const void* id, uint64_t offset, const void* bytes, uint32_t length, int32_t method);
  using Redaz_Data_Packet::data;

 protected:
  uint64_t read_fields(common::Io& io) override;
  void write_fields(common::Io& io, uint32_t length) override;
  const char* class_name() const override;
  std::string io_error_prefix() const override;
};

}  // namespace qz::proto::redaz
