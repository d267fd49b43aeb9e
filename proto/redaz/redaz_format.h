// Every constant of the peer-to-peer packet family's wire format, and the
// names its log lines print.
//
// Common header of every packet (big-endian):
//   0   2  magic "QZ" (0x51 0x5A)
//   2   2  format code
//   4   4  total packet size, header included
//
// Compressed tree and text messages (formats 4, 7, 9, 11):
//   8   4  0
//   12  4  password flag: 0 = the archive is protected with the built-in
//          password, anything else = no password
//   16  .. a ZIP archive of one entry "-" holding the plain payload
//
// File data (format 2):            Live data (format 21):
//   8   20  id                       8   20  id
//   28  8   offset                   28  8   pack_num
//   36  8   data length L            36  4   pack_len
//   44  L   data                     40  8   offset
//   44+L    check trailer            48  8   data length L
//                                    56  4   extra word
//                                    60  L   data
//                                    60+L    check trailer
//
// Check trailer: a method byte, then by method
//   1  MD5 of the data, then (optional) CRC-32 of the 36 bytes at offset 8
//   2  CRC-32 of the data as 8 bytes (high word 0)
//   3  the marker 0xEEAABBFF
//   4  MD5 of the L + 36 bytes at offset 8
// CRC-32 is zlib's, run from 0xABCDEF12 instead of 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace qz::proto::redaz {

inline constexpr unsigned char k_magic[2] = {0x51, 0x5A};
inline constexpr int32_t k_header_size = 8;
inline constexpr int32_t k_size_offset = 4;
inline constexpr int32_t k_format_offset = 2;

enum Redaz_Format : uint16_t {
  k_format_raw = 0,
  k_format_utcp = 1,
  k_format_file = 2,
  k_format_etag = 3,
  k_format_etag_zipped = 4,
  k_format_etag_crypt = 5,  // named, but no codec: both directions fail
  k_format_string = 6,
  k_format_string_crypt = 7,
  k_format_xml = 8,
  k_format_xml_crypt = 9,
  k_format_json = 10,
  k_format_json_crypt = 11,
  k_format_live = 21,
};

// Largest packet the stream decoder accepts.
inline constexpr uint32_t k_max_packet_size = 0x200000;

// Compressed payloads.
inline constexpr int32_t k_zip_word_offset = 8;
inline constexpr int32_t k_password_flag_offset = 12;
inline constexpr int32_t k_archive_offset = 16;
inline constexpr char k_zip_password[] = "Qz7#k!9Lm2w";
inline constexpr char k_zip_entry_name[] = "-";
// The archive is built in a buffer of payload length + this many bytes.
inline constexpr size_t k_zip_buffer_slack = 1024;
// A tree message is sent plain when its plain tree length + this is less
// than the size of its archive packet.
inline constexpr size_t k_zip_worth_it = 32;

// Data packets.
inline constexpr int32_t k_id_size = 20;
inline constexpr int32_t k_file_header_size = 44;
inline constexpr int32_t k_live_header_size = 60;
inline constexpr int32_t k_max_trailer = 1024;
// Room reserved for the longest trailer a builder writes (method 1: 21).
inline constexpr int32_t k_trailer_reserve = 24;
// The span covered by method 1's CRC and, with the data, by method 4's MD5.
inline constexpr int32_t k_check_span_offset = 8;
inline constexpr int32_t k_check_span = 36;
inline constexpr uint32_t k_crc_seed = 0xABCDEF12;
inline constexpr uint32_t k_check_marker = 0xEEAABBFF;
inline constexpr int32_t k_md5_size = 16;

enum Check_Method : int32_t {
  k_check_md5_crc = 1,
  k_check_crc = 2,
  k_check_marker_only = 3,
  k_check_md5_span = 4,
};

// The format's name, or null when it has none.
const char* format_name(uint16_t format);
// The format's name, or the code in decimal.
std::string format_text(uint16_t format);
// A tree message's type (its root's value): the name, or "%04x".
std::string message_type_text(uint16_t type);
// A tree message's CE type (its root's tag): the name, or "CE_TYPE_%u".
std::string ce_type_text(uint16_t type);
// True when the format carries its payload in a ZIP archive.
bool is_zipped_format(uint16_t format);
// True when the bytes begin with the magic.
bool has_magic(const char* bytes, int32_t length);

}  // namespace qz::proto::redaz
