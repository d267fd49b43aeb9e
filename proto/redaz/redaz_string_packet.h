// A text message (XML and JSON documents, host replies): plain in formats
// 6, 8 and 10, in a ZIP archive in formats 7, 9 and 11 (see
// redaz_format.h).
#pragma once

#include <string_view>

#include "proto/redaz/redaz_packet.h"

namespace qz::proto::redaz {

class Redaz_String_Packet : public Redaz_Packet {
 public:
  explicit Redaz_String_Packet(uint16_t format = k_format_string);
  ~Redaz_String_Packet() override;

  // Encodes the packet in place of out's data, followed by a zero byte that
  // is not counted. Returns its length, or -1 (negative keep, a format other
  // than 6 to 11, or a text that cannot be archived).
  int32_t to_mb(common::Memory_Block& out, int32_t keep) override;
  // Reads a packet of formats 6 to 11 (the declared size of bytes) and takes
  // its format. A compressed text that cannot be extracted leaves the text
  // empty and the packet is still accepted. 0, or -1 on a short or broken
  // packet.
  int32_t from_mb(const char* bytes, int32_t length, uint32_t flags) override;
  // The format name, ",size = ", the size, ", data = ", the text.
  std::string to_string(int32_t level) override;

  // The text; a zero byte follows it.
  std::string_view text() const { return std::string_view(text_.start, text_.size()); }
  // Replaces the text. False when out of memory.
  bool set_text(std::string_view text);

 private:
  bool set_text(const char* bytes, size_t n);
  bool terminate_text();

  common::Memory_Block text_;
};

}  // namespace qz::proto::redaz
