/*
 * Reads, builds and exposes a data packet whose header, data and check trailer all live in one
 * owned Memory_Block. Subclasses supply the header size and the fields after the id through
 * read_fields and write_fields, and both from_mb and build write or read the common header (magic,
 * format, size, id) around those calls. from_mb checks the declared size against the buffer and
 * the data length, copies the packet and checks its trailer before replacing bytes_. build
 * reserves room for the trailer, writes everything, then patches the size in. to_mb hands the
 * block out through hand_over.
 */
#include "proto/redaz/redaz_data_packet.h"

#include <cstring>
#include <iostream>
#include <limits>

#include "common/io_exception.h"
#include "common/memory_io.h"
#include "proto/redaz/redaz_check.h"

namespace qz::proto::redaz {

using common::Io_Exception;
using common::Memory_Block;
using common::Memory_Io;

// bytes_ starts empty, so bytes() is an empty view until a packet is read or built.
Redaz_Data_Packet::Redaz_Data_Packet(uint16_t format) : Redaz_Packet(format) {
  bytes_.make_empty();
}

Redaz_Data_Packet::~Redaz_Data_Packet() { bytes_.release(); }

// from_mb, build and data() all locate the data by this virtual, so subclasses must return their
// real header length.
int32_t Redaz_Data_Packet::header_size() const { return 0; }

int32_t Redaz_Data_Packet::to_mb(Memory_Block& out, int32_t keep) {
  const int32_t result = hand_over(bytes_, out, keep);
  // Only on success; bits above the low byte of the priority are kept.
  if (result >= 0) set_priority(priority() | 0xFF);
  return result;
}

int32_t Redaz_Data_Packet::from_mb(const char* bytes, int32_t length, uint32_t) {
  // Nine bytes or fewer, or a wrong magic, is rejected before anything is read.
  if (length <= 9 || !has_magic(bytes, length)) return -1;
  try {
    Memory_Io io(bytes, length);
    io.seek(k_format_offset, 0);
    const uint16_t format = io.read_u16();
    const uint32_t size = io.read_u32();
    // id_ and the subclass fields are stored as read, before the checks below.
    io.read_exact(id_, k_id_size);
    const uint64_t data_length = read_fields(io);
    // length_ keeps only the low 32 bits; the checks below use the full 64-bit value.
    length_ = static_cast<uint32_t>(data_length);

    // All in 64 bits: a hostile length must not wrap the end of the data.
    const uint64_t header = static_cast<uint64_t>(header_size());
    const auto available = static_cast<uint64_t>(length);
    // Rejecting a data length beyond the buffer first keeps header + data_length far from 64-bit
    // overflow.
    if (data_length > available) return -1;
    const uint64_t end = header + data_length;
    // The buffer must hold size bytes, size must cover header and data, and the trailer may be at
    // most k_max_trailer bytes. Example, file packet with L 100: end is 144, so size must lie in
    // 144..1168 and not exceed length.
    if (available < size || size < end || available < header || size > end + k_max_trailer) {
      return -1;
    }
    // The trailer stays with the bytes: handed on, they remain a packet
    // that its size describes and that the next reader can check.
    Memory_Block copy;
    // At least one byte is allocated, since size can be 0 when header and data are both empty.
    if (!copy.allocate(static_cast<int32_t>(size > 0 ? size : 1))) return -1;
    const bool accepted = copy_and_check(bytes, size, header_size(), data_length, copy.start);
    if (!accepted) {
      copy.release();
      // bytes[end] is the trailer's first byte, its method byte.
      std::cerr << class_name() << "::from_mb: data check error: method="
                << static_cast<unsigned>(static_cast<unsigned char>(bytes[end]))
                << "packet_size=" << size << "id=" << id_text() << "offset=" << offset_
                << " length=" << data_length << std::endl;
      return -1;
    }
    copy.end = copy.start + size;
    // The old bytes are freed only after the new ones passed, so a rejected packet keeps the
    // previous bytes.
    bytes_.release();
    bytes_ = copy;
    format_ = format;
    size_ = static_cast<int32_t>(size);
    return 0;
  } catch (const Io_Exception& e) {
    // The prefix comes from the subclass and is empty for live data.
    std::cerr << io_error_prefix() << e.message() << std::endl;
    return -1;
  }
}

// The level is not used. "size=" prints the data length, not the packet size.
std::string Redaz_Data_Packet::to_string(int32_t) {
  std::string text = format_text(format_);
  text += "pack_num=";
  text += std::to_string(pack_num_);
  text += ",pack_len=";
  text += std::to_string(pack_len_);
  text += ",size=";
  text += std::to_string(length_);
  text += ",offset=";
  text += std::to_string(offset_);
  text += ",id=";
  text += id_text();
  return text;
}

// Two digits per byte, high nibble first: byte 0x3A gives "3A".
std::string Redaz_Data_Packet::id_text() const {
  static constexpr char k_hex[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(2 * k_id_size);
  for (const unsigned char byte : id_) {
    text += k_hex[byte >> 4];
    text += k_hex[byte & 0xF];
  }
  return text;
}

std::string_view Redaz_Data_Packet::data() const {
  const int32_t header = header_size();
  // The 64-bit sum cannot wrap. The view is empty when the bytes are too short for header and
  // data.
  if (bytes_.size() < header + static_cast<int64_t>(length_)) return std::string_view();
  return std::string_view(bytes_.start + header, length_);
}

// A null id leaves an all-zero id.
void Redaz_Data_Packet::set_id(const void* id) {
  if (id == nullptr) {
    std::memset(id_, 0, sizeof id_);
  } else {
    std::memcpy(id_, id, sizeof id_);
  }
}

int32_t Redaz_Data_Packet::build(const void* data, uint32_t length, int32_t method,
                                 const char* operation) {
  // Header, data and room for the longest trailer. Example, file packet of 1000 data bytes: 44 +
  // 1000 + 24 = 1068.
  const int64_t capacity =
      static_cast<int64_t>(header_size()) + length + static_cast<int64_t>(k_trailer_reserve);
  if ((data == nullptr && length != 0) || capacity > std::numeric_limits<int32_t>::max()) {
    std::cerr << class_name() << "::" << operation << ": error: bad data" << std::endl;
    return -1;
  }
  // The old bytes go first, so any failure below leaves the packet with no bytes.
  bytes_.release();
  if (!bytes_.allocate(static_cast<int32_t>(capacity))) {
    std::cerr << class_name() << "::" << operation << ": error: out of memory" << std::endl;
    return -1;
  }
  try {
    Memory_Io io(&bytes_);
    io.write_exact(k_magic, sizeof k_magic);
    io.write_u16(format_);
    // Placeholder size, patched once the trailer is written.
    io.write_u32(0);
    io.write_exact(id_, k_id_size);
    write_fields(io, length);
    if (length != 0) io.write_exact(data, static_cast<int32_t>(length));
    // The bytes were reserved with room for the longest trailer, so the
    // digests read stable memory while the trailer is written.
    write_trailer(io, method, bytes_.start, header_size(), length);
    // Everything written so far: header, data and trailer.
    const auto size = static_cast<uint32_t>(io.size());
    io.seek(k_size_offset, 0);
    io.write_u32(size);
    length_ = length;
    size_ = static_cast<int32_t>(size);
    return 0;
  } catch (const Io_Exception& e) {
    std::cerr << class_name() << "::" << operation << ": error: " << e.message() << std::endl;
    // A partly written packet is not kept.
    bytes_.release();
    return -1;
  }
}

}  // namespace qz::proto::redaz
