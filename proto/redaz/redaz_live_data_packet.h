// A chunk of a live stream (format 21): id, pack_num, pack_len, offset, data
// length, extra word, data, trailer.
#pragma once

#include "proto/redaz/redaz_data_packet.h"

namespace qz::proto::redaz {

class Redaz_Live_Data_Packet : public Redaz_Data_Packet {
 public:
  Redaz_Live_Data_Packet();

  int32_t header_size() const override;

  // Builds the packet: stores the fields, then writes header, data and the
  // trailer of `method` (0 or less: none; 1, 2, 4; any other: the marker of
  // method 3). 0, or -1 with a "Redaz_Live_Data_Packet::data: error: " line.
  virtual int32_t data(const void* id, uint64_t pack_num, uint32_t pack_len, uint64_t offset,
                       uint32_t extra, const void* bytes, uint32_t length, int32_t method);
  using Redaz_Data_Packet::data;

 protected:
  uint64_t read_fields(common::Io& io) override;
  void write_fields(common::Io& io, uint32_t length) override;
  const char* class_name() const override;
  // Io_Exception messages of this reader go out alone.
  std::string io_error_prefix() const override;
};

}  // namespace qz::proto::redaz
