// A chunk of file or live data with an integrity trailer: the base of
// Redaz_File_Data_Packet (format 2) and Redaz_Live_Data_Packet (format 21).
// Layouts and trailers are in redaz_format.h.
//
// A data packet holds its own bytes, as received (header, data and trailer)
// or as built, until to_mb moves them out with keep 0.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/io.h"
#include "proto/redaz/redaz_packet.h"

namespace qz::proto::redaz {

class Redaz_Data_Packet : public Redaz_Packet {
 public:
  ~Redaz_Data_Packet() override;

  // Hands the packet's bytes to `out` as Redaz_UTCP_Packet::to_mb does, and
  // sets the low byte of the priority to 255 (the write queue sends data
  // last). Returns out's data length, or -1.
  int32_t to_mb(common::Memory_Block& out, int32_t keep) override;
  // Reads the header; accepts the packet when its size leaves no trailer or
  // its trailer checks, and then keeps a copy of its `size` bytes. -1 for a
  // short or inconsistent packet (silently), or a failed check (with the
  // class's "data check error" line on the standard error stream).
  int32_t from_mb(const char* bytes, int32_t length, uint32_t flags) override;
  // "<format>pack_num=<n>,pack_len=<n>,size=<L>,offset=<n>,id=<hex>".
  std::string to_string(int32_t level) override;
  // Bytes in front of the data: 0 here, 44 for file data, 60 for live data.
  virtual int32_t header_size() const;

  const unsigned char* id() const { return id_; }
  // The id as 40 upper-case hexadecimal characters.
  std::string id_text() const;
  uint64_t offset() const { return offset_; }
  // The data length (the low 32 bits of the wire field).
  uint32_t length() const { return length_; }
  uint64_t pack_num() const { return pack_num_; }
  uint32_t pack_len() const { return pack_len_; }
  uint32_t extra() const { return extra_; }
  // The packet's bytes, and the data among them (empty when it holds none).
  std::string_view bytes() const { return std::string_view(bytes_.start, bytes_.size()); }
  std::string_view data() const;

 protected:
  explicit Redaz_Data_Packet(uint16_t format);

  // Reads the class's fields that follow the id; returns the data length as
  // on the wire.
  virtual uint64_t read_fields(common::Io& io) = 0;
  // Writes the class's fields that follow the id, with `length` as the data
  // length.
  virtual void write_fields(common::Io& io, uint32_t length) = 0;
  // "Redaz_File_Data_Packet" or "Redaz_Live_Data_Packet".
  virtual const char* class_name() const = 0;
  // What precedes an Io_Exception's message from from_mb.
  virtual std::string io_error_prefix() const = 0;

  // Builds the packet's bytes from the stored fields, the data and the
  // trailer of `method` (see write_trailer). 0, or -1 with `operation` and
  // the cause on the standard error stream.
  int32_t build(const void* data, uint32_t length, int32_t method, const char* operation);
  void set_id(const void* id);

  unsigned char id_[k_id_size] = {};
  common::Memory_Block bytes_;
  uint64_t offset_ = 0;
  uint32_t length_ = 0;
  uint64_t pack_num_ = ~uint64_t{0};
  uint32_t pack_len_ = ~uint32_t{0};
  uint32_t extra_ = 0;
};

}  // namespace qz::proto::redaz
