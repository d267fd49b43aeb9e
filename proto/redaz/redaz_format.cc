/*
 * Maps format, message type and CE type codes to the names that log lines print, and recognizes
 * zipped formats and the magic. Each small table is searched linearly by find_name, which returns
 * null for an unknown code. The text functions then fall back to decimal for formats, four hex
 * digits for message types and "CE_TYPE_" plus decimal for CE types.
 */
#include "proto/redaz/redaz_format.h"

#include <cstdio>

namespace qz::proto::redaz {

namespace {

// One code and name pair of the lookup tables below.
struct Named {
  uint16_t code;
  const char* name;
};

constexpr Named k_format_names[] = {
    {k_format_raw, "REDAZ_FORMAT_RAW"},
    {k_format_utcp, "REDAZ_FORMAT_UTCP"},
    {k_format_file, "REDAZ_FORMAT_FILE"},
    {k_format_etag, "REDAZ_FORMAT_ETAG"},
    {k_format_etag_zipped, "REDAZ_FORMAT_ETAG_ZIPED"},
    {k_format_etag_crypt, "REDAZ_FORMAT_ETAG_CRYPT"},
    {k_format_string, "REDAZ_FORMAT_STRING"},
    {k_format_string_crypt, "REDAZ_FORMAT_STRING_CRYPT"},
    {k_format_xml, "REDAZ_FORMAT_XML"},
    {k_format_xml_crypt, "REDAZ_FORMAT_XML_CRYPT"},
    {k_format_json, "REDAZ_FORMAT_JSON"},
    {k_format_json_crypt, "REDAZ_FORMAT_JSON_CRYPT"},
    {k_format_live, "REDAZ_FORMAT_LIVE"},
};

constexpr Named k_message_type_names[] = {
    {0, "NOOP"},
    {1, "PUBLISH"},
    {2, "ADDRESS"},
    {3, "REPORT-STAT"},
    {1025, "NET-JOIN"},
    {1026, "NET-LEAVE"},
    {1027, "NET-KEEP"},
    {1028, "NET-REFUSE"},
    {1029, "NET-RELAY"},
    {1030, "NET-RELAY-REQUEST"},
    {1031, "NET-RELAY-CONNECT"},
    {1032, "NET-UTCP-CONNECT"},
    {1033, "NET-INTRODUCE"},
    {1034, "NET-RELAY-RESULT"},
    {1035, "NET-CONNECT"},
    {1036, "NET-FIREWALL_DETECT"},
    {1037, "NET-FIREWALL_DETECT_ECHO"},
    {1038, "IM"},
    {1039, "AUTH"},
    {1040, "EXCHAGE_DATA"},
    {1041, "REQUEST-SOURCE"},
    {1042, "NEIGHBOR-JOIN"},
    {1043, "NEIGHBOR-LEAVE"},
};

// The trailing spaces of two names are part of them.
constexpr Named k_ce_type_names[] = {
    {0, "CE_TYPE_NULL"},
    {1, "CE_TYPE_REQUEST"},
    {2, "CE_TYPE_RESULT "},
    {3, "CE_TYPE_FAILED "},
};

// Linear search in which the first match wins; the array reference lets N be deduced.
template <size_t N>
const char* find_name(const Named (&table)[N], uint16_t code) {
  for (const Named& entry : table) {
    if (entry.code == code) return entry.name;
  }
  return nullptr;
}

}  // namespace

const char* format_name(uint16_t format) { return find_name(k_format_names, format); }

std::string format_text(uint16_t format) {
  const char* name = format_name(format);
  // An unnamed code prints in decimal: 13 gives "13".
  return name != nullptr ? std::string(name) : std::to_string(format);
}

std::string message_type_text(uint16_t type) {
  if (const char* name = find_name(k_message_type_names, type)) return name;
  char text[8];
  // An unnamed type prints as four lower-case hex digits: 1044 gives "0414".
  std::snprintf(text, sizeof text, "%04x", type);
  return text;
}

std::string ce_type_text(uint16_t type) {
  if (const char* name = find_name(k_ce_type_names, type)) return name;
  // An unnamed type gives, for example, "CE_TYPE_7".
  return "CE_TYPE_" + std::to_string(type);
}

// Formats 4, 7, 9 and 11; format 5 is not included.
bool is_zipped_format(uint16_t format) {
  return format == k_format_etag_zipped || format == k_format_string_crypt ||
         format == k_format_xml_crypt || format == k_format_json_crypt;
}

// Only the first two bytes are compared; a null pointer or fewer than two bytes gives false.
bool has_magic(const char* bytes, int32_t length) {
  return bytes != nullptr && length >= 2 && static_cast<unsigned char>(bytes[0]) == k_magic[0] &&
         static_cast<unsigned char>(bytes[1]) == k_magic[1];
}

}  // namespace qz::proto::redaz
