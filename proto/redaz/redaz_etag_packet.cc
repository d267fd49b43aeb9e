/*
 * Encodes and decodes tree messages in which the packet itself is an Etag_Root, its tree written
 * after the 8-byte header either plain (format 3) or as a ZIP archive (format 4). to_mb either
 * appends the cached encoding or calls encode, which writes the header with a zero size and
 * patches it last. from_mb resets the root, then either caches the raw bytes or rebuilds the tree
 * through read_tree, unzipping first for format 4. cache_ is the shared state: to_string fills it
 * for a packet never encoded, and while it holds bytes to_mb sends them unchanged. The sorted tag
 * table gives dump its names.
 */
#include "proto/redaz/redaz_etag_packet.h"

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <sstream>

#include "common/io_exception.h"
#include "common/memory_io.h"
#include "proto/redaz/redaz_zip.h"

namespace qz::proto::redaz {

using common::Etag;
using common::Io_Exception;
using common::Memory_Block;
using common::Memory_Io;

namespace {

// One code and name pair of the sorted table searched by Etag_Name_Map::name.
struct Tag_Name {
  uint16_t tag;
  const char* name;
};

// Sorted by code. "VERSION" names two codes.
constexpr Tag_Name k_tag_names[] = {
    {0x0000, "NULL"},
    {0x0001, "REQUEST"},
    {0x0002, "RESULT"},
    {0x0003, "FAILED"},
    {0x0010, "TICKET"},
    {0x0011, "CODE"},
    {0x0012, "DESC"},
    {0x0100, "SOURCE_NODE"},
    {0x0101, "SOURCE_ID"},
    {0x0102, "SOURCE_URL"},
    {0x0103, "SOURCE_SIZE"},
    {0x0104, "SOURCE_SIGNATURE"},
    {0x0105, "SOURCE_REFER"},
    {0x0106, "SOURCE_COOKIE"},
    {0x0110, "RESOURCE_NODE"},
    {0x0111, "RESOURCE_ID"},
    {0x0112, "RESOURCE_NAME"},
    {0x0113, "RESOURCE_TIME_CREATED"},
    {0x0114, "RESOURCE_TIME_UPDATED"},
    {0x0115, "RESOURCE_TIME_EXPIRED"},
    {0x0116, "RESOURCE_SIGNATURE"},
    {0x0117, "RESOURCE_CID"},
    {0x0120, "BITMAP_NODE"},
    {0x012a, "BITMAP_RATE"},
    {0x012b, "BITMAP_SIZE"},
    {0x012c, "BITFIELD_START"},
    {0x012d, "BITFIELD_END"},
    {0x012f, "BIT_TIMEOUT"},
    {0x0130, "BIT_PACKNUM"},
    {0x0200, "PEER"},
    {0x0201, "PEER_ID"},
    {0x0202, "USER"},
    {0x0203, "PRI_IP"},
    {0x0204, "PRI_PORT"},
    {0x0205, "PRI_UDP_PORT"},
    {0x0206, "PUB_IP"},
    {0x0207, "PUB_PORT"},
    {0x0208, "PUB_UDP_PORT"},
    {0x0209, "RELAY_ID"},
    {0x0210, "RELAY_IP"},
    {0x0211, "RELAY_UDP_PORT"},
    {0x0212, "RANK"},
    {0x0213, "TIMESTAMP"},
    {0x0214, "ADDRESS_TYPE"},
    {0x0215, "VERSION"},
    {0x0216, "REGION_ASN"},
    {0x0217, "REGION_LOCATION"},
    {0x0240, "PEER_TRAIT"},
    {0x0241, "VERSION"},
    {0x0242, "NICK_NAME"},
    {0x0300, "SERVER_NODE"},
    {0x0301, "SERVER_TYPE"},
    {0x0302, "SERVER_ID"},
    {0x0303, "SERVER_ADDRESS"},
    {0x0304, "SERVER_TCP_PORT"},
    {0x0305, "SERVER_UDP_PORT"},
    {0x0306, "SERVER_ADDR_COUNT"},
    {0x0307, "SERVER_PUB_PARTNER_COUNT"},
    {0x0308, "SERVER_PUB_RESOURCE_COUNT"},
    {0x0309, "CE_TAG_SERVER_DOMAIN"},
    {0x030a, "CE_TAG_SERVER_PEER_COUNT"},
    {0x030b, "CE_TAG_SERVER_CONTENT_COUNT"},
    {0x0400, "SERVER_LIST"},
    {0x0401, "PEER_LIST"},
    {0x0402, "RESOURCE_LIST"},
    {0x0403, "SOURCE_LIST"},
    {0x0404, "RELAY_LIST"},
    {0x0406, "PARAM_LIST"},
    {0x0450, "REQUEST_LIST"},
    {0x0451, "REQUEST_NODE"},
    {0x0460, "RESULT_LIST"},
    {0x0461, "RESULT_NODE"},
    {0x0471, "HAVE"},
    {0x0472, "REQ"},
    {0x0473, "CANCEL"},
    {0x0474, "REFUSE"},
    {0x1001, "START-DATETIME"},
    {0x1002, "REPORT-DATETIME"},
    {0x1007, "CURRENT"},
    {0x1008, "RECENT"},
    {0x1009, "HISTORY"},
    {0x1010, "REPORT-LIST"},
    {0x1011, "REPORT-NODE"},
    {0x1012, "HARDWARE-INFO"},
    {0x1101, "SOFTWARE-INFO"},
    {0x1181, "ONLINE-INFO"},
    {0x1201, "TRAFFIC-APP"},
    {0x1281, "TRAFFIC-NET"},
    {0x1301, "RESOURCES-INFO"},
    {0x1381, "PARTNERS-INFO"},
    {0x1401, "USER-EXPERIENCE"},
    {0x2000, "STAT-ROOT"},
    {0x2001, "SYSTEM-ROOT"},
    {0x2002, "USER_EXPER-ROOT"},
    {0x2003, "RESOURCE-ROOT"},
    {0x2004, "PARTNTERS-ROOT"},
    {0x2005, "TRAFFIC-ROOT"},
    {0x2006, "ONLINE-ROOT"},
};

}  // namespace

// Flag bits from 9 up move down one place to option bits from 8 up; lower flag bits other than
// k_keep_utf8 are dropped. Example: flags 0x200 gives 0x100 plus the convert option; flags 0x3
// gives 0.
uint32_t Redaz_Etag_Packet::tree_options(uint32_t flags) {
  const uint32_t passed = (flags >> k_first_passed_flag) << k_first_passed_option;
  return passed | ((flags & k_keep_utf8) != 0 ? 0 : Etag::k_option_convert_utf8);
}

// Binary search, so the table must stay sorted by code; the two "VERSION" entries sit at distinct
// codes. An unknown code prints as four lower-case hex digits, 0x0500 as "0500", which fits the
// 8-byte buffer.
std::string Redaz_Etag_Packet::Etag_Name_Map::name(uint16_t tag) const {
  const auto* end = std::end(k_tag_names);
  const auto* found =
      std::lower_bound(std::begin(k_tag_names), end, tag,
                       [](const Tag_Name& entry, uint16_t code) { return entry.tag < code; });
  if (found != end && found->tag == tag) return found->name;
  char text[8];
  std::snprintf(text, sizeof text, "%04x", tag);
  return text;
}

// One map built on first use and shared by every packet.
const Redaz_Etag_Packet::Etag_Name_Map& Redaz_Etag_Packet::name_map() {
  static const Etag_Name_Map map;
  return map;
}

Redaz_Etag_Packet::Redaz_Etag_Packet(uint16_t format) : Redaz_Packet(format) {
  cache_.make_empty();
}

Redaz_Etag_Packet::~Redaz_Etag_Packet() { cache_.release(); }

int32_t Redaz_Etag_Packet::to_mb(Memory_Block& out, int32_t keep) {
  // A negative keep fails before out is touched.
  if (keep < 0) return -1;
  // Held encoded: the cached bytes go after whatever the output holds, as
  // raw packets do, so that several packets can be gathered into one block.
  if (!cache_.empty()) {
    // When out is the cache itself nothing is appended, and the cache's length is returned.
    if (&out != &cache_ && !out.append(cache_.start, static_cast<size_t>(cache_.size()))) {
      return -1;
    }
    return out.size();
  }
  // The packet is written from the block's first byte; whatever the block
  // held is replaced, and nothing is left in it on failure.
  out.end = out.start;
  bool encoded = false;
  try {
    // Writes may throw Io_Exception; it is logged and treated as a failed encoding.
    encoded = encode(out);
  } catch (const Io_Exception& e) {
    std::cerr << "Redaz_Etag_Packet::to_mb: error: " << e.message() << std::endl;
  }
  if (!encoded) {
    out.end = out.start;
    return -1;
  }
  // size_ becomes nonzero here, which is how to_string tells that the packet was encoded.
  size_ = out.size();
  // Dropping the tree after encoding into the packet's own cache leaves only the held bytes.
  if (keep == 0 && &out == &cache_) reset_tree();
  return out.size();
}

// Writes the header with a zero size, then the body for format_, then the real size; false leaves
// the caller to clear out.
bool Redaz_Etag_Packet::encode(Memory_Block& out) {
  Memory_Io io(&out);
  io.write_exact(k_magic, sizeof k_magic);
  io.write_u16(format_);
  io.write_u32(0);
  if (format_ == k_format_etag) {
    if (!write_tree(this, io)) {
      std::cerr << "Redaz_Etag_Packet::to_mb: error: the tree has no binary form" << std::endl;
      return false;
    }
  } else if (format_ == k_format_etag_zipped) {
    // Placeholders for the zip word and the password flag at offsets 8 and 12; zip_payload writes
    // the archive into out after them.
    io.write_u32(0);
    io.write_u32(0);
    // The plain tree is built apart, since the archive needs the whole payload at once.
    Memory_Io plain(Memory_Io::k_default_grow_step);
    if (!write_tree(this, plain)) {
      std::cerr << "Redaz_Etag_Packet::to_mb: error: the tree has no binary form" << std::endl;
      return false;
    }
    const auto tree_length = static_cast<int32_t>(plain.size());
    const int32_t archive = zip_payload(plain.data(), static_cast<size_t>(tree_length), &out);
    // A small tree gains nothing from an archive, and a tree that cannot be
    // archived still goes out whole: both are sent plain.
    if (archive < 0 || static_cast<int64_t>(tree_length) + static_cast<int64_t>(k_zip_worth_it) <
                           static_cast<int64_t>(out.size())) {
      // Format, size and body are rewritten from offset 2, and the truncate cuts whatever archive
      // bytes lie past the plain tree.
      io.seek(k_format_offset, 0);
      io.write_u16(k_format_etag);
      io.write_u32(static_cast<uint32_t>(k_header_size + tree_length));
      io.write_exact(plain.data(), tree_length);
      io.truncate(k_header_size + tree_length);
      // The packet now reports the format it was actually sent in.
      format_ = k_format_etag;
    }
  } else {
    std::cerr << "Redaz_Etag_Packet::to_mb: unknown type = " << format_ << std::endl;
    return false;
  }
  // The size is written last, once the body's length is known, and covers the header.
  io.seek(k_size_offset, 0);
  io.write_u32(static_cast<uint32_t>(out.size()));
  return true;
}

int32_t Redaz_Etag_Packet::from_mb(const char* bytes, int32_t length, uint32_t flags) {
  if (length <= 9 || !has_magic(bytes, length)) return -1;
  try {
    // The header reader starts at the format field, offset 2.
    Memory_Io header(bytes + k_format_offset, length - k_format_offset);
    const uint16_t format = header.read_u16();
    const uint32_t size = header.read_u32();
    // The declared size must fit the buffer and hold at least the 8-byte header.
    if (static_cast<uint32_t>(length) < size || size < static_cast<uint32_t>(k_header_size)) {
      return -1;
    }
    // The old state goes before decoding: no cache, an empty tree, root tag 1 and value 0. A
    // failed decode leaves this empty root.
    clear_cache();
    reset_tree();
    set_tag(1);
    set_uint16(0);
    set_flags(0);
    format_ = format;
    size_ = static_cast<int32_t>(size);
    // Only the declared size bytes are copied, whatever the format.
    if ((flags & k_keep_encoded) != 0) return cache_.assign(bytes, size) ? 0 : -1;

    const uint32_t options = tree_options(flags);
    // Cannot be negative, given the size check above.
    const int32_t body = static_cast<int32_t>(size) - k_header_size;
    if (format == k_format_etag) {
      Memory_Io tree(bytes + k_header_size, body);
      return read_tree(this, tree, options) ? 0 : -1;
    }
    if (format == k_format_etag_zipped) {
      Memory_Io words(bytes + k_header_size, body);
      // Skips the zip word; by redaz_format.h a password flag of 0 means the archive uses the
      // built-in password.
      words.read_u32();
      const uint32_t password_flag = words.read_u32();
      common::Scoped_Memory_Block plain;
      if (unzip_payload(bytes + k_archive_offset, size - k_archive_offset, password_flag == 0,
                        plain.get()) < 0) {
        std::cerr << "Redaz_Etag_Packet::from_mb: unzip error" << std::endl;
      }
      Memory_Io tree(plain->start, plain->size());
      return read_tree(this, tree, options) ? 0 : -1;
    }
    // Any other format fails, with the tree already reset.
    return -1;
  } catch (const Io_Exception& e) {
    std::cerr << "Redaz_Etag_Packet::from_mb: error: " << e.message() << std::endl;
    return -1;
  }
}

std::string Redaz_Etag_Packet::to_string(int32_t level) {
  // Keep 1 keeps the tree, and the packet is held encoded from then on.
  if (size_ == 0) to_mb(cache_, 1);
  // The root's value is the message type, cut to 16 bits.
  const auto type = static_cast<uint16_t>(integer());
  std::string text = format_text(format_);
  text += ",type = ";
  text += ce_type_text(tag());
  text += ",size = ";
  text += std::to_string(size_);
  text += ",ope = ";
  text += std::to_string(type);
  text += ' ';
  text += message_type_text(type);
  if (level >= 1) {
    size_t memory = 0;
    // Counts every node of the tree and adds up its memory estimate in memory.
    const size_t count = count_nodes(this, memory);
    text += ",tag count = ";
    text += std::to_string(count);
    text += ",tag memory size = ";
    text += std::to_string(memory);
    text += '\n';
  }
  if (level >= 2) {
    std::ostringstream dump_text;
    // Level 2 dumps the tree with tag names from the shared map.
    dump(this, dump_text, 0, &name_map());
    text += dump_text.str();
  }
  return text;
}

}  // namespace qz::proto::redaz
