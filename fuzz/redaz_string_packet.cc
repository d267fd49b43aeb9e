// Any bytes as a text message. A message that decodes encodes again to a
// message with the same text, unless its text is one that the writer
// refuses to archive.
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/memory_block.h"
#include "proto/redaz/redaz_string_packet.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > qz::proto::redaz::k_max_packet_size) return 0;
  qz::proto::redaz::Redaz_String_Packet packet;
  if (packet.from_mb(reinterpret_cast<const char*>(data), static_cast<int32_t>(size), 0) != 0) {
    return 0;
  }
  if (packet.text().data() != nullptr && packet.text().data()[packet.text().size()] != '\0') {
    __builtin_trap();
  }
  packet.to_string(0);
  qz::common::Scoped_Memory_Block out;
  if (packet.to_mb(*out, 1) < 0) return 0;
  qz::proto::redaz::Redaz_String_Packet again;
  if (again.from_mb(out->start, out->size(), 0) != 0) __builtin_trap();
  if (again.text() != packet.text() || again.format() != packet.format()) __builtin_trap();
  return 0;
}
