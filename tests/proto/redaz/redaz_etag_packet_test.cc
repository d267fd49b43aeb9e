/*
 * Tests the tag-tree packet, whose root value is set on the packet itself and whose children hang
 * below it. to_mb encodes it plainly in the etag format or inside a zip archive in the zipped
 * format, and from_mb decodes it. The helpers build the expected forms independently: tree_bytes
 * serialises a bare tree with Etag::write_tree, archive_of packs with common::zip_pack, and
 * zipped_packet wraps an archive in a 16-byte header. The tests cover round trips of fixed and
 * random trees, and the encoded-byte cache that to_string and k_keep_encoded fill and that to_mb
 * then sends unchanged. They also cover flag-to-option translation and the refusal of short,
 * inconsistent, oversized or deeply nested input.
 */
#include "proto/redaz/redaz_etag_packet.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "common/memory_block.h"
#include "common/memory_io.h"
#include "common/zip_archive.h"
#include "proto/redaz/redaz_zip.h"
#include "support/etag_trees.h"
#include "support/hex_bytes.h"
#include "support/split_feed.h"

namespace qz::proto::redaz {
namespace {

using common::Etag;
using common::Scoped_Memory_Block;
using test::from_hex;
using test::to_hex;

std::string encode(Redaz_Etag_Packet& packet, int32_t keep = 1) {
  Scoped_Memory_Block out;
  // Each call also checks that to_mb's return equals the block's final size. A negative return
  // gives an empty string.
  const int32_t length = packet.to_mb(*out, keep);
  EXPECT_EQ(length, out->size());
  return length < 0 ? std::string() : std::string(out->start, static_cast<size_t>(out->size()));
}

// Decodes from storage of exactly the packet's size.
int32_t decode(Redaz_Etag_Packet& packet, const std::string& bytes, uint32_t flags = 0) {
  test::Exact_Buffer exact(bytes);
  return packet.from_mb(exact.data(), exact.size(), flags);
}

std::string tree_bytes(const Etag& root) {
  common::Memory_Io io(common::Memory_Io::k_default_grow_step);
  // Writes the tree alone, with no packet header. For the plain format this equals the encoding
  // from byte 8 onward.
  EXPECT_TRUE(Etag::write_tree(&root, io));
  return std::string(io.data(), static_cast<size_t>(io.size()));
}

std::string be32(uint32_t value) {
  return {static_cast<char>(value >> 24), static_cast<char>(value >> 16),
          static_cast<char>(value >> 8), static_cast<char>(value)};
}

// A format-4 packet around `archive`, with the password flag given.
std::string zipped_packet(const std::string& archive, uint32_t password_flag) {
  // The size counts the 16 header bytes plus the archive, and a zero word comes before the
  // password flag. As the password test shows, flag 1 means the archive has no password and flag 0
  // means k_zip_password.
  return std::string("\x51\x5A\x00\x04", 4) + be32(static_cast<uint32_t>(16 + archive.size())) +
         be32(0) + be32(password_flag) + archive;
}

std::string archive_of(const std::string& payload, const std::string& password) {
  common::Zip_Pack_Options options;
  options.password = password;
  std::string archive;
  EXPECT_GT(common::zip_pack(payload.data(), payload.size(), options, &archive), 0);
  return archive;
}

// A tree that compresses well: lists of similar leaves.
void compressible_tree(Redaz_Etag_Packet& packet, int lists) {
  // Every list repeats the same three tags with similar values, so the encoded tree deflates well.
  // One hundred lists are enough to make the zipped form smaller.
  packet.set_tag(1);
  packet.set_uint16(1041);
  for (int i = 0; i < lists; ++i) {
    Etag* list = packet.add_child(0x0110);
    list->set_null();
    ASSERT_TRUE(list->add_child(0x0112)->set_string("resource name " + std::to_string(i)));
    list->add_child(0x0113)->set_uint32(1700000000u + static_cast<uint32_t>(i));
    list->add_child(0x0204)->set_uint16(8080);
  }
}

TEST(Redaz_Etag_Packet, RootOnlyMessageHasTheDocumentedBytes) {
  Redaz_Etag_Packet packet;
  packet.set_uint16(1025);
  // Thirteen bytes: the 4 leading bytes, a size of 0x0D, then five tree bytes. to_string names tag
  // 1 as CE_TYPE_REQUEST and type 1025 as NET-JOIN.
  EXPECT_EQ(to_hex(encode(packet)), "51 5A 00 03 00 00 00 0D 03 00 01 04 01");
  EXPECT_EQ(packet.size(), 13);
  EXPECT_EQ(packet.protocol(), common::k_protocol_redaz);
  EXPECT_EQ(packet.priority(), 127);
  EXPECT_EQ(packet.to_string(0),
            "REDAZ_FORMAT_ETAG,type = CE_TYPE_REQUEST,size = 13,ope = 1025 NET-JOIN");

  Redaz_Etag_Packet back;
  ASSERT_EQ(decode(back, from_hex("51 5A 00 03 00 00 00 0D 03 00 01 04 01")), 0);
  EXPECT_EQ(back.tag(), 1);
  EXPECT_EQ(back.integer(), 1025u);
  EXPECT_EQ(back.size(), 13);
  EXPECT_EQ(back.format(), k_format_etag);
}

TEST(Redaz_Etag_Packet, SmallTreeInFormatFourFallsBackToFormatThree) {
  Redaz_Etag_Packet packet(k_format_etag_zipped);
  packet.set_uint16(1025);
  // A tree this small is written in the plain format. format() is also changed to that format, so
  // after to_mb it reports what actually went out.
  EXPECT_EQ(to_hex(encode(packet)), "51 5A 00 03 00 00 00 0D 03 00 01 04 01");
  EXPECT_EQ(packet.format(), k_format_etag);
}

TEST(Redaz_Etag_Packet, LargeTreeTravelsZipped) {
  Redaz_Etag_Packet packet(k_format_etag_zipped);
  compressible_tree(packet, 100);
  const std::string plain = tree_bytes(packet);
  const std::string bytes = encode(packet);
  ASSERT_EQ(packet.format(), k_format_etag_zipped);
  EXPECT_EQ(to_hex(bytes.substr(0, 4)), "51 5A 00 04");
  // The size field counts the whole packet. The zero flag word means the archive uses the
  // password, which the zip entry's flag bit below confirms.
  EXPECT_EQ(bytes.substr(4, 4), be32(static_cast<uint32_t>(bytes.size())));
  EXPECT_EQ(to_hex(bytes.substr(8, 8)), "00 00 00 00 00 00 00 00");
  EXPECT_EQ(bytes.substr(16, 2), "PK");
  // The archive plus 32 bytes must still be smaller than the plain tree.
  EXPECT_LT(bytes.size() + 32, plain.size());
  // The entry's flag word says: encrypted.
  EXPECT_EQ(bytes[16 + 6] & 1, 1);

  Redaz_Etag_Packet back;
  ASSERT_EQ(decode(back, bytes), 0);
  EXPECT_EQ(back.format(), k_format_etag_zipped);
  EXPECT_EQ(test::tree_difference(packet, back), "");
}

TEST(Redaz_Etag_Packet, PasswordFlagSelectsThePassword) {
  Redaz_Etag_Packet packet;
  compressible_tree(packet, 20);
  const std::string plain = tree_bytes(packet);

  Redaz_Etag_Packet open_archive;
  EXPECT_EQ(decode(open_archive, zipped_packet(archive_of(plain, ""), 1)), 0);
  EXPECT_EQ(test::tree_difference(packet, open_archive), "");

  Redaz_Etag_Packet protected_archive;
  EXPECT_EQ(decode(protected_archive, zipped_packet(archive_of(plain, k_zip_password), 0)), 0);
  EXPECT_EQ(test::tree_difference(packet, protected_archive), "");

  // Flag 1 means no password: a protected archive cannot be opened.
  Redaz_Etag_Packet refused;
  testing::internal::CaptureStderr();
  // Under flag 1 a protected archive cannot be opened. Both the unzip message and the IO error
  // must appear.
  EXPECT_EQ(decode(refused, zipped_packet(archive_of(plain, k_zip_password), 1)), -1);
  const std::string errors = testing::internal::GetCapturedStderr();
  EXPECT_NE(errors.find("Redaz_Etag_Packet::from_mb: unzip error\n"), std::string::npos) << errors;
  EXPECT_NE(errors.find("Redaz_Etag_Packet::from_mb: error: IO Error:  Read Io failure\n"),
            std::string::npos)
      << errors;
}

TEST(Redaz_Etag_Packet, RandomTreesSurviveBothFormats) {
  for (uint16_t format : {k_format_etag, k_format_etag_zipped}) {
    for (uint32_t seed = 1; seed <= 60; ++seed) {
      std::mt19937 random(seed);
      Redaz_Etag_Packet packet(format);
      // Sixty seeds per format: even seeds build random_tree(…, 4, 5) and odd seeds build
      // wide_tree(…, 300). Byte 3 must equal format() after encoding, since the zipped request may
      // fall back to the plain format.
      if (seed % 2 == 0) {
        test::random_tree(packet, random, 4, 5);
      } else {
        test::wide_tree(packet, random, 300);
      }
      const std::string bytes = encode(packet);
      ASSERT_FALSE(bytes.empty()) << seed;
      EXPECT_EQ(static_cast<uint16_t>(bytes[3]), packet.format()) << seed;
      Redaz_Etag_Packet back;
      ASSERT_EQ(decode(back, bytes), 0) << "format " << format << " seed " << seed;
      ASSERT_EQ(test::tree_difference(packet, back), "") << "format " << format << " seed " << seed;
    }
  }
}

TEST(Redaz_Etag_Packet, LazyDecodeKeepsTheBytesAndSendsThemUnchanged) {
  Redaz_Etag_Packet source(k_format_etag_zipped);
  compressible_tree(source, 50);
  const std::string bytes = encode(source);

  Redaz_Etag_Packet lazy;
  // With k_keep_encoded, from_mb stores the bytes in the cache and builds no children. to_mb with
  // keep 0 or keep 1 sends those bytes unchanged.
  ASSERT_EQ(decode(lazy, bytes, Redaz_Etag_Packet::k_keep_encoded), 0);
  EXPECT_EQ(lazy.cached(), bytes);
  EXPECT_EQ(lazy.child_count(), 0u);
  EXPECT_EQ(lazy.size(), static_cast<int32_t>(bytes.size()));
  EXPECT_EQ(encode(lazy, 0), bytes);
  EXPECT_EQ(encode(lazy, 1), bytes);

  // Only the declared size is kept, even when more bytes follow.
  Redaz_Etag_Packet prefix;
  // Bytes past the declared size are not cached.
  ASSERT_EQ(decode(prefix, bytes + "trailing", Redaz_Etag_Packet::k_keep_encoded), 0);
  EXPECT_EQ(prefix.cached(), bytes);
}

// Held encoded, a packet goes out after what the block already holds, like
// the raw packets, whichever way its cache was filled.
TEST(Redaz_Etag_Packet, CachedBytesAreAppendedToTheOutput) {
  Redaz_Etag_Packet source(k_format_etag_zipped);
  compressible_tree(source, 50);
  const std::string bytes = encode(source);
  Redaz_Etag_Packet lazy;
  ASSERT_EQ(decode(lazy, bytes, Redaz_Etag_Packet::k_keep_encoded), 0);
  Redaz_Etag_Packet described;
  described.set_uint16(1025);
  described.to_string(0);
  const std::string described_bytes(described.cached());
  ASSERT_FALSE(described_bytes.empty());

  const struct {
    Redaz_Etag_Packet* packet;
    const std::string* bytes;
  } k_cases[] = {{&lazy, &bytes}, {&described, &described_bytes}};
  for (const auto& c : k_cases) {
    Scoped_Memory_Block out;
    ASSERT_TRUE(out->assign("held", 4));
    // Both caches append after the 4 held bytes, giving 4 + n. A second call with keep 0 appends
    // again, giving 4 + 2n.
    const int32_t length = c.packet->to_mb(*out, 1);
    EXPECT_EQ(length, static_cast<int32_t>(4 + c.bytes->size()));
    EXPECT_EQ(std::string(out->start, static_cast<size_t>(out->size())), "held" + *c.bytes);
    // Twice into the same block: both copies.
    EXPECT_EQ(c.packet->to_mb(*out, 0), static_cast<int32_t>(4 + 2 * c.bytes->size()));
    EXPECT_EQ(std::string(out->start, static_cast<size_t>(out->size())),
              "held" + *c.bytes + *c.bytes);
  }
}

// from_mb's flags from bit 9 upward reach the tree reader as option bits
// from bit 8 upward; bit 1 clears option bit 0 (UTF-8 conversion); the
// bits between are from_mb's own.
TEST(Redaz_Etag_Packet, TreeOptionsFromFlags) {
  static const struct {
    uint32_t flags;
    uint32_t options;
  } k_cases[] = {
      {0x0, 0x1},
      {0x2, 0x0},
      {0x1FD, 0x1},
      {0x200, 0x101},
      {0x202, 0x100},
      {0x400, 0x201},
      {0x600, 0x301},
      {0x80000000, 0x40000001},
      {0xFFFFFFFF, 0x7FFFFF00},
  };
  for (const auto& c : k_cases) {
    // For example, 0x200 gives 0x101: bit 9 moves to bit 8, and option bit 0 is set because bit 1
    // is clear. 0x1FD gives only 0x1. 0xFFFFFFFF gives 0x7FFFFF00, with bit 0 cleared by bit 1.
    EXPECT_EQ(Redaz_Etag_Packet::tree_options(c.flags), c.options) << std::hex << c.flags;
  }
  // Passed bits do not disturb the decoding of a tree.
  Redaz_Etag_Packet source;
  compressible_tree(source, 3);
  Redaz_Etag_Packet back;
  ASSERT_EQ(decode(back, encode(source), 0x200), 0);
  EXPECT_EQ(test::tree_difference(source, back), "");
}

TEST(Redaz_Etag_Packet, ToStringEncodesOnceIntoTheCache) {
  Redaz_Etag_Packet packet;
  packet.set_uint16(1025);
  packet.add_child(0x0204)->set_uint16(8080);
  // With a keep of 2, the tree stays and the encoding fills the cache. The cache is 20 bytes, 13
  // for the root and 7 for the child.
  EXPECT_EQ(packet.to_string(2),
            "REDAZ_FORMAT_ETAG,type = CE_TYPE_REQUEST,size = 20,ope = 1025 NET-JOIN"
            ",tag count = 2,tag memory size = 76\n"
            "<REQUEST v='1025' t='uint16'>\n"
            "  <PRI_PORT v='8080' t='uint16'/>\n"
            "</REQUEST>\n");
  const std::string cached(packet.cached());
  EXPECT_EQ(cached.size(), 20u);
  EXPECT_EQ(packet.child_count(), 1u);  // keep 1: the tree stays

  // While the cache holds bytes they are what goes out.
  packet.add_child(0x0205)->set_uint16(1);
  // The added child does not change the output while the cache holds bytes. After clear_cache it
  // is encoded, and the size grows to 25.
  EXPECT_EQ(encode(packet), cached);
  packet.clear_cache();
  EXPECT_EQ(encode(packet).size(), 25u);
}

TEST(Redaz_Etag_Packet, NamesInToString) {
  static const struct {
    uint16_t tag;
    uint16_t type;
    const char* text;
  } k_cases[] = {
      {0, 0, "REDAZ_FORMAT_ETAG,type = CE_TYPE_NULL,size = 13,ope = 0 NOOP"},
      {2, 3, "REDAZ_FORMAT_ETAG,type = CE_TYPE_RESULT ,size = 13,ope = 3 REPORT-STAT"},
      {3, 1043, "REDAZ_FORMAT_ETAG,type = CE_TYPE_FAILED ,size = 13,ope = 1043 NEIGHBOR-LEAVE"},
      {9, 0x0abc, "REDAZ_FORMAT_ETAG,type = CE_TYPE_9,size = 13,ope = 2748 0abc"},
  };
  for (const auto& c : k_cases) {
    Redaz_Etag_Packet packet;
    packet.set_tag(c.tag);
    packet.set_uint16(c.type);
    EXPECT_EQ(packet.to_string(0), c.text);
  }
}

TEST(Redaz_Etag_Packet, KeepZeroIntoItsOwnCacheDropsTheTree) {
  Redaz_Etag_Packet packet;
  compressible_tree(packet, 10);
  const std::string expected = tree_bytes(packet);
  // Encoding into the packet's own cache with keep 0 drops its children and chunks. The cached
  // bytes after the 8-byte header equal the bare tree, and later encodes send that cache.
  const int32_t length = packet.to_mb(packet.cache_block(), 0);
  ASSERT_GT(length, 0);
  EXPECT_EQ(packet.child_count(), 0u);
  EXPECT_EQ(packet.chunk_count(), 0u);
  EXPECT_EQ(packet.cached().substr(8), expected);
  EXPECT_EQ(encode(packet).substr(8), expected);
}

TEST(Redaz_Etag_Packet, Utf8FlagOfFromMb) {
  Redaz_Etag_Packet packet;
  ASSERT_TRUE(packet.add_child(0x0242)->set_string("nick", true));
  const std::string bytes = encode(packet);

  Redaz_Etag_Packet converted;
  // Flags 0 convert strings to UTF-8, which sets k_flag_utf8 on the child. k_keep_utf8 leaves the
  // flag clear and the text as it is.
  ASSERT_EQ(decode(converted, bytes, 0), 0);
  EXPECT_NE(converted.find_child(0x0242)->flags() & Etag::k_flag_utf8, 0);

  Redaz_Etag_Packet kept;
  ASSERT_EQ(decode(kept, bytes, Redaz_Etag_Packet::k_keep_utf8), 0);
  EXPECT_EQ(kept.find_child(0x0242)->flags() & Etag::k_flag_utf8, 0);
  EXPECT_EQ(kept.find_child(0x0242)->text(), "nick");
}

TEST(Redaz_Etag_Packet, FormatsWithoutACodecFail) {
  for (uint16_t format : {uint16_t{k_format_etag_crypt}, uint16_t{k_format_string}, uint16_t{99}}) {
    Redaz_Etag_Packet packet(format);
    Scoped_Memory_Block out;
    out->assign("old", 3);
    testing::internal::CaptureStderr();
    // An unknown format prints its number and returns -1. The block, which held "old", is left
    // empty.
    EXPECT_EQ(packet.to_mb(*out, 1), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Redaz_Etag_Packet::to_mb: unknown type = " + std::to_string(format) + "\n");
    EXPECT_EQ(out->size(), 0);

    std::string bytes = from_hex("51 5A 00 05 00 00 00 0D 03 00 01 04 01");
    // The same header with this format byte must fail to decode.
    bytes[3] = static_cast<char>(format);
    Redaz_Etag_Packet reader;
    EXPECT_EQ(decode(reader, bytes), -1) << format;
  }
  Redaz_Etag_Packet packet;
  Scoped_Memory_Block out;
  EXPECT_EQ(packet.to_mb(*out, -1), -1);
}

TEST(Redaz_Etag_Packet, TreeWithoutABinaryFormFailsToEncode) {
  Redaz_Etag_Packet packet;
  // A child typed as k_type_ipv4 has no binary form, so to_mb fails with a message and leaves the
  // block empty.
  ASSERT_TRUE(packet.add_child(1)->set_typed_integer(Etag::k_type_ipv4, 0x7F000001));
  Scoped_Memory_Block out;
  testing::internal::CaptureStderr();
  EXPECT_EQ(packet.to_mb(*out, 1), -1);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Redaz_Etag_Packet::to_mb: error: "),
            std::string::npos);
  EXPECT_TRUE(out->empty());
}

TEST(Redaz_Etag_Packet, RejectsShortAndInconsistentPackets) {
  Redaz_Etag_Packet source;
  compressible_tree(source, 5);
  const std::string bytes = encode(source);
  // Every strict prefix of a valid encoding must fail.
  for (size_t n = 0; n < bytes.size(); ++n) {
    Redaz_Etag_Packet packet;
    EXPECT_EQ(decode(packet, bytes.substr(0, n)), -1) << n;
  }
  static const struct {
    const char* what;
    const char* bytes;
    const char* error;
  } k_cases[] = {
      {"nine bytes", "51 5A 00 03 00 00 00 09 00", ""},
      {"wrong magic", "4F 52 00 03 00 00 00 0D 03 00 01 04 01", ""},
      {"size beyond the bytes", "51 5A 00 03 00 00 00 0E 03 00 01 04 01", ""},
      {"size below the header", "51 5A 00 03 00 00 00 02 03 00 01 04 01", ""},
      {"tree cut by the size", "51 5A 00 03 00 00 00 0C 03 00 01 04 01",
       "Redaz_Etag_Packet::from_mb: error: IO Error:  Read Io failure\n"},
      {"zipped without its words", "51 5A 00 04 00 00 00 0C 00 00 00 00 00",
       "Redaz_Etag_Packet::from_mb: error: IO Error:  Read Io failure\n"},
      {"zipped, no archive", "51 5A 00 04 00 00 00 14 00 00 00 00 00 00 00 00 50 4B 03 04",
       "Redaz_Etag_Packet::from_mb: unzip error\n"
       "Redaz_Etag_Packet::from_mb: error: IO Error:  Read Io failure\n"},
  };
  for (const auto& c : k_cases) {
    Redaz_Etag_Packet packet;
    testing::internal::CaptureStderr();
    EXPECT_EQ(decode(packet, from_hex(c.bytes)), -1) << c.what;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.error) << c.what;
  }
}

TEST(Redaz_Etag_Packet, ZipBombIsRefusedBeforeItInflates) {
  // Zeros deflate a thousandfold; one byte more than a reader takes.
  const std::string zeros(k_max_unzipped_size + 1, '\0');
  const std::string bomb = zipped_packet(archive_of(zeros, k_zip_password), 0);
  ASSERT_LT(bomb.size(), 64u * 1024);
  Redaz_Etag_Packet packet;
  testing::internal::CaptureStderr();
  EXPECT_EQ(decode(packet, bomb), -1);
  const std::string errors = testing::internal::GetCapturedStderr();
  EXPECT_NE(errors.find("unzip error"), std::string::npos) << errors;
  EXPECT_EQ(packet.reserved(), 0u);
}

TEST(Redaz_Etag_Packet, DeepTreeIsRefusedWithoutExhaustingTheStack) {
  std::string tree;
  // 100000 repeated five-byte records plus a three-byte end, under a plain-format header. from_mb
  // must return -1 on this input.
  for (int i = 0; i < 100000; ++i) tree += std::string("\x80\x00\x01\x00\x01", 5);
  tree += std::string("\x00\x00\x01", 3);
  const std::string bytes =
      std::string("\x51\x5A\x00\x03", 4) + be32(static_cast<uint32_t>(8 + tree.size())) + tree;
  Redaz_Etag_Packet packet;
  EXPECT_EQ(decode(packet, bytes), -1);
}

}  // namespace
}  // namespace qz::proto::redaz
