/*
 * Cuts one peer-to-peer packet off a stream. It checks the magic, reads the format and picks the
 * packet class by format. UTCP packets parse from all the given bytes; the others wait for their
 * declared size and parse exactly that many. Read errors end as a refusal.
 */
#include "common/pam/redaz_decoder.h"

#include <cstdio>

#include "common/io_exception.h"
#include "common/memory_io.h"
#include "proto/redaz/redaz_etag_packet.h"
#include "proto/redaz/redaz_file_data_packet.h"
#include "proto/redaz/redaz_format.h"
#include "proto/redaz/redaz_live_data_packet.h"
#include "proto/redaz/redaz_string_packet.h"
#include "proto/redaz/redaz_utcp_packet.h"

namespace qz::common::pam {

namespace {

namespace redaz = proto::redaz;

std::shared_ptr<Packet> packet_for(uint16_t format) {
  switch (format) {
    case redaz::k_format_file:
      return std::make_shared<redaz::Redaz_File_Data_Packet>();
    case redaz::k_format_etag:
    case redaz::k_format_etag_zipped:
    case redaz::k_format_etag_crypt:
      return std::make_shared<redaz::Redaz_Etag_Packet>();
    case redaz::k_format_live:
      return std::make_shared<redaz::Redaz_Live_Data_Packet>();
    default:
      // An inclusive range: every format in it that no case above matched parses as a string
      // packet.
      if (format >= redaz::k_format_string && format <= redaz::k_format_json_crypt) {
        return std::make_shared<redaz::Redaz_String_Packet>();
      }
      return nullptr;
  }
}

}  // namespace

int32_t Redaz_Decoder::decode(const char* bytes, int32_t length, uint32_t flags,
                              std::shared_ptr<Packet>& out) {
  if (length < 4) return k_decode_more;
  if (static_cast<unsigned char>(bytes[0]) != redaz::k_magic[0] ||
      static_cast<unsigned char>(bytes[1]) != redaz::k_magic[1]) {
    return k_decode_invalid;
  }
  try {
    Memory_Io header(bytes, length);
    header.seek(redaz::k_format_offset, 0);
    const uint16_t format = header.read_u16();
    if (format == redaz::k_format_utcp) {
      // UTCP has no size field, so the whole buffer goes to the parser and the packet's size()
      // decides what is consumed.
      out = std::make_shared<redaz::Redaz_UTCP_Packet>();
      return out->from_mb(bytes, length, flags) >= 0 ? k_decode_packet : k_decode_invalid;
    }
    // The 4-byte size ends at offset 8, so 8 bytes are needed; read_u32 continues right after the
    // format.
    if (length <= 7) return k_decode_more;
    const uint32_t size = header.read_u32();
    // Checked before waiting, so a huge declared size is refused rather than waited for.
    if (size > redaz::k_max_packet_size) return k_decode_invalid;
    if (static_cast<uint32_t>(length) < size) return k_decode_more;
    std::shared_ptr<Packet> packet = packet_for(format);
    if (packet == nullptr) return k_decode_invalid;
    out = packet;
    return packet->from_mb(bytes, static_cast<int32_t>(size), flags) >= 0 ? k_decode_packet
                                                                          : k_decode_invalid;
  } catch (const Io_Exception& e) {
    std::fprintf(stderr, "Redaz_Decoder::decode: error: %s\n", e.message().c_str());
    return k_decode_invalid;
  }
}

}  // namespace qz::common::pam
