/*
 * Checks the name tables of the protocol family: format codes, message types and CE types each map
 * to fixed texts, and each table falls back to a number for an unknown code. The tag name map from
 * Redaz_Etag_Packet is checked against the whole 16-bit code space. The last test passes that same
 * map to Etag::dump, so tag numbers in a printed tree appear as these names.
 */
#include "proto/redaz/redaz_format.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "proto/redaz/redaz_etag_packet.h"

namespace qz::proto::redaz {
namespace {

// Codes 0 to 11 and 21 have names. The codes between, such as 12 and 20, and the largest 16-bit
// value fall back to their decimal text.
TEST(Redaz_Format, FormatNames) {
  static const struct {
    uint16_t code;
    const char* text;
  } k_cases[] = {
      {0, "REDAZ_FORMAT_RAW"},
      {1, "REDAZ_FORMAT_UTCP"},
      {2, "REDAZ_FORMAT_FILE"},
      {3, "REDAZ_FORMAT_ETAG"},
      {4, "REDAZ_FORMAT_ETAG_ZIPED"},
      {5, "REDAZ_FORMAT_ETAG_CRYPT"},
      {6, "REDAZ_FORMAT_STRING"},
      {7, "REDAZ_FORMAT_STRING_CRYPT"},
      {8, "REDAZ_FORMAT_XML"},
      {9, "REDAZ_FORMAT_XML_CRYPT"},
      {10, "REDAZ_FORMAT_JSON"},
      {11, "REDAZ_FORMAT_JSON_CRYPT"},
      {21, "REDAZ_FORMAT_LIVE"},
      {12, "12"},
      {20, "20"},
      {65535, "65535"},
  };
  // The streamed code labels a failing row, since the expected text alone may not show which case
  // broke.
  for (const auto& c : k_cases) EXPECT_EQ(format_text(c.code), c.text) << c.code;
  // format_name is the lookup without a fallback: an unknown code gives a null pointer where
  // format_text gave "12".
  EXPECT_EQ(format_name(12), nullptr);
}

TEST(Redaz_Format, MessageAndCeTypeNames) {
  static const struct {
    uint16_t code;
    const char* text;
  } k_messages[] = {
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
      {4, "0004"},
      {1024, "0400"},
      {1044, "0414"},
      {0xBEEF, "beef"},
  };
  // Codes 0 to 3 and 1025 to 1043 are named. Any other code, including the gaps 4 and 1024 and
  // 1044 just past the end, prints as four lower-case hex digits, so 1024 becomes "0400" and
  // 0xBEEF becomes "beef".
  for (const auto& c : k_messages) EXPECT_EQ(message_type_text(c.code), c.text) << c.code;
  EXPECT_EQ(ce_type_text(0), "CE_TYPE_NULL");
  EXPECT_EQ(ce_type_text(1), "CE_TYPE_REQUEST");
  // The texts for 2 and 3 end in a space and are compared exactly, space included.
  EXPECT_EQ(ce_type_text(2), "CE_TYPE_RESULT ");
  EXPECT_EQ(ce_type_text(3), "CE_TYPE_FAILED ");
  // An unknown CE type appends its decimal code to "CE_TYPE_", unlike message types, which print
  // in hex.
  EXPECT_EQ(ce_type_text(4), "CE_TYPE_4");
  EXPECT_EQ(ce_type_text(65535), "CE_TYPE_65535");
}

// The family's tag table, range by range.
TEST(Redaz_Format, EveryTagNameOfTheFamily) {
  // Each row names consecutive tags from first: index i in names is tag first + i, so 0x0204 is
  // PRI_PORT and 0x0406 is PARAM_LIST.
  static const struct {
    uint16_t first;
    std::vector<const char*> names;
  } k_ranges[] = {
      {0x0000, {"NULL", "REQUEST", "RESULT", "FAILED"}},
      {0x0010, {"TICKET", "CODE", "DESC"}},
      {0x0100,
       {"SOURCE_NODE", "SOURCE_ID", "SOURCE_URL", "SOURCE_SIZE", "SOURCE_SIGNATURE", "SOURCE_REFER",
        "SOURCE_COOKIE"}},
      {0x0110,
       {"RESOURCE_NODE", "RESOURCE_ID", "RESOURCE_NAME", "RESOURCE_TIME_CREATED",
        "RESOURCE_TIME_UPDATED", "RESOURCE_TIME_EXPIRED", "RESOURCE_SIGNATURE", "RESOURCE_CID"}},
      {0x0120, {"BITMAP_NODE"}},
      {0x012A, {"BITMAP_RATE", "BITMAP_SIZE", "BITFIELD_START", "BITFIELD_END"}},
      {0x012F, {"BIT_TIMEOUT", "BIT_PACKNUM"}},
      {0x0200,
       {"PEER", "PEER_ID", "USER", "PRI_IP", "PRI_PORT", "PRI_UDP_PORT", "PUB_IP", "PUB_PORT",
        "PUB_UDP_PORT", "RELAY_ID"}},
      {0x0210,
       {"RELAY_IP", "RELAY_UDP_PORT", "RANK", "TIMESTAMP", "ADDRESS_TYPE", "VERSION", "REGION_ASN",
        "REGION_LOCATION"}},
      {0x0240, {"PEER_TRAIT", "VERSION", "NICK_NAME"}},
      {0x0300,
       {"SERVER_NODE", "SERVER_TYPE", "SERVER_ID", "SERVER_ADDRESS", "SERVER_TCP_PORT",
        "SERVER_UDP_PORT", "SERVER_ADDR_COUNT", "SERVER_PUB_PARTNER_COUNT",
        "SERVER_PUB_RESOURCE_COUNT", "CE_TAG_SERVER_DOMAIN", "CE_TAG_SERVER_PEER_COUNT",
        "CE_TAG_SERVER_CONTENT_COUNT"}},
      {0x0400, {"SERVER_LIST", "PEER_LIST", "RESOURCE_LIST", "SOURCE_LIST", "RELAY_LIST"}},
      {0x0406, {"PARAM_LIST"}},
      {0x0450, {"REQUEST_LIST", "REQUEST_NODE"}},
      {0x0460, {"RESULT_LIST", "RESULT_NODE"}},
      {0x0471, {"HAVE", "REQ", "CANCEL", "REFUSE"}},
      {0x1001, {"START-DATETIME", "REPORT-DATETIME"}},
      {0x1007, {"CURRENT", "RECENT", "HISTORY"}},
      {0x1010, {"REPORT-LIST", "REPORT-NODE", "HARDWARE-INFO"}},
      {0x1101, {"SOFTWARE-INFO"}},
      {0x1181, {"ONLINE-INFO"}},
      {0x1201, {"TRAFFIC-APP"}},
      {0x1281, {"TRAFFIC-NET"}},
      {0x1301, {"RESOURCES-INFO"}},
      {0x1381, {"PARTNERS-INFO"}},
      {0x1401, {"USER-EXPERIENCE"}},
      {0x2000,
       {"STAT-ROOT", "SYSTEM-ROOT", "USER_EXPER-ROOT", "RESOURCE-ROOT", "PARTNTERS-ROOT",
        "TRAFFIC-ROOT", "ONLINE-ROOT"}},
  };
  const auto& map = Redaz_Etag_Packet::name_map();
  std::set<uint32_t> named;
  for (const auto& range : k_ranges) {
    for (size_t i = 0; i < range.names.size(); ++i) {
      const auto tag = static_cast<uint16_t>(range.first + i);
      EXPECT_EQ(map.name(tag), range.names[i]) << std::hex << tag;
      named.insert(tag);
    }
  }
  // 98 is the sum of the rows' lengths. The set drops duplicates, so a smaller count means two
  // rows overlap.
  EXPECT_EQ(named.size(), 98u);
  // Every other code prints as four lower-case hexadecimal digits.
  char expected[8];
  // Walks all 65,536 codes with a 32-bit counter so the loop can end after 0xFFFF. ASSERT stops at
  // the first mismatch instead of reporting thousands.
  for (uint32_t tag = 0; tag <= 0xFFFF; ++tag) {
    if (named.count(tag) != 0) continue;
    // %04x pads with zeros, so 0x21 gives "0021"; the buffer holds the four digits and the
    // terminator.
    std::snprintf(expected, sizeof expected, "%04x", tag);
    ASSERT_EQ(map.name(static_cast<uint16_t>(tag)), expected);
  }
}

// The expected root name REQUEST is tag 0x0001 in the table above. The child 0x0200 is PEER,
// 0x0204 is PRI_PORT, and 0x0abc has no name, so it prints as hex.
TEST(Redaz_Format, DumpWithTheFamilysNames) {
  Redaz_Etag_Packet packet;
  packet.set_uint16(1025);
  common::Etag* peer = packet.add_child(0x0200);
  // A node with no value prints an empty v and the type text the dump gives to unset values.
  peer->set_null();
  peer->add_child(0x0204)->set_uint16(8080);
  peer->add_child(0x0abc)->set_uint8(1);
  std::ostringstream out;
  // The third argument is the starting depth. Each deeper level is indented two more spaces, a
  // node with children gets a closing tag, and a leaf closes itself.
  common::Etag::dump(&packet, out, 0, &Redaz_Etag_Packet::name_map());
  EXPECT_EQ(out.str(),
            "<REQUEST v='1025' t='uint16'>\n"
            "  <PEER v='' t='unkown'>\n"
            "    <PRI_PORT v='8080' t='uint16'/>\n"
            "    <0abc v='1' t='uint8'/>\n"
            "  </PEER>\n"
            "</REQUEST>\n");
}

}  // namespace
}  // namespace qz::proto::redaz
