/*
 * Round-trips Redaz_String_Packet through its wire bytes. As these tests lay it out, a packet has
 * an 8-byte header whose fourth byte is the format and whose next four bytes give the whole size
 * big-endian, followed by the text. The zipped formats add two 32-bit words and then a ZIP archive
 * of the text, and the second word selects the password. The helpers build packets by hand and
 * decode through test::Exact_Buffer. The tests cover every text format, password selection, the
 * limit on expanded size and the inputs the reader refuses.
 */
#include "proto/redaz/redaz_string_packet.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "common/memory_block.h"
#include "common/zip_archive.h"
#include "proto/redaz/redaz_zip.h"
#include "support/hex_bytes.h"
#include "support/split_feed.h"

namespace qz::proto::redaz {
namespace {

using common::Scoped_Memory_Block;
using test::from_hex;
using test::to_hex;

// Returns the encoded bytes, or an empty string when to_mb reports a negative length. Callers can
// treat empty as failure, since even an empty text yields an 8-byte header.
std::string encode(Redaz_String_Packet& packet) {
  Scoped_Memory_Block out;
  const int32_t length = packet.to_mb(*out, 1);
  if (length < 0) return std::string();
  EXPECT_EQ(length, out->size());
  // The zero byte after the output, not counted in it.
  EXPECT_GT(out->capacity, out->size());
  EXPECT_EQ(out->start[out->size()], '\0');
  return std::string(out->start, static_cast<size_t>(out->size()));
}

int32_t decode(Redaz_String_Packet& packet, const std::string& bytes) {
  test::Exact_Buffer exact(bytes);
  return packet.from_mb(exact.data(), exact.size(), 0);
}

// Most significant byte first: 11 gives 00 00 00 0B, as in a packet's size field.
std::string be32(uint32_t value) {
  return {static_cast<char>(value >> 24), static_cast<char>(value >> 16),
          static_cast<char>(value >> 8), static_cast<char>(value)};
}

// Three fixed bytes, the format's low byte, the size counting the 16-byte header, a zero word, the
// password flag, then the archive. A 100-byte archive gives a size word of 116.
std::string zipped_packet(uint16_t format, const std::string& archive, uint32_t password_flag) {
  return std::string("\x51\x5A\x00", 3) + static_cast<char>(format) +
         be32(static_cast<uint32_t>(16 + archive.size())) + be32(0) + be32(password_flag) + archive;
}

// An empty password packs an archive that the reader opens with a non-zero flag.
std::string archive_of(const std::string& payload, const std::string& password) {
  common::Zip_Pack_Options options;
  options.password = password;
  std::string archive;
  EXPECT_GT(common::zip_pack(payload.data(), payload.size(), options, &archive), 0);
  return archive;
}

TEST(Redaz_String_Packet, XmlTextPacketHasTheDocumentedBytes) {
  Redaz_String_Packet packet(k_format_xml);
  ASSERT_TRUE(packet.set_text("abc"));
  // Format 8 is XML. The size word 0x0B is the 8 header bytes plus the 3 text bytes, with no extra
  // words for a plain format.
  EXPECT_EQ(to_hex(encode(packet)), "51 5A 00 08 00 00 00 0B 61 62 63");
  EXPECT_EQ(packet.size(), 11);
  EXPECT_EQ(packet.to_string(0), "REDAZ_FORMAT_XML,size = 11, data = abc");

  Redaz_String_Packet back;
  ASSERT_EQ(decode(back, from_hex("51 5A 00 08 00 00 00 0B 61 62 63")), 0);
  EXPECT_EQ(back.format(), k_format_xml);
  EXPECT_EQ(back.text(), "abc");
  // The decoded text is followed in memory by a terminating zero byte.
  EXPECT_EQ(back.text().data()[3], '\0');
  EXPECT_EQ(back.size(), 11);
}

TEST(Redaz_String_Packet, RandomTextsSurviveEveryFormat) {
  std::mt19937 random(11);
  // Covers the six text formats 6 to 11, plain and zipped. A length of 0 gives a bare header, and
  // 70000 exceeds 16 bits, so the size must not be truncated.
  for (uint16_t format = k_format_string; format <= k_format_json_crypt; ++format) {
    for (size_t length : {0, 1, 2, 3, 100, 5000, 70000}) {
      std::string text(length, ' ');
      // Printable text with a few repeats, as documents are.
      for (auto& c : text) c = static_cast<char>("<>/=\" abcdefghij\n"[random() % 17]);
      Redaz_String_Packet packet(format);
      ASSERT_TRUE(packet.set_text(text));
      const std::string bytes = encode(packet);
      ASSERT_FALSE(bytes.empty()) << format << " " << length;
      EXPECT_EQ(static_cast<uint16_t>(bytes[3]), format);
      if (is_zipped_format(format)) {
        // The writer sets both extra words to zero, so its own archives are read with the
        // password. The archive starts with the ZIP local-header signature.
        EXPECT_EQ(to_hex(bytes.substr(8, 8)), "00 00 00 00 00 00 00 00");
        EXPECT_EQ(bytes.substr(16, 2), "PK");
      } else {
        EXPECT_EQ(bytes.size(), 8 + length);
      }
      Redaz_String_Packet back;
      ASSERT_EQ(decode(back, bytes), 0) << format << " " << length;
      EXPECT_EQ(back.format(), format);
      // After decoding, size() is the declared packet size, header and archive included.
      EXPECT_EQ(back.size(), static_cast<int32_t>(bytes.size()));
      ASSERT_EQ(back.text(), text) << format << " " << length;
    }
  }
}

TEST(Redaz_String_Packet, PasswordFlagSelectsThePassword) {
  const std::string text = "<a>text inside</a>";
  Redaz_String_Packet open_archive;
  // Flag 7 with an archive that has no password decodes, so any non-zero flag means no password,
  // not only 1.
  ASSERT_EQ(decode(open_archive, zipped_packet(k_format_xml_crypt, archive_of(text, ""), 7)), 0);
  EXPECT_EQ(open_archive.text(), text);

  // A protected archive read without the password: accepted, text empty.
  Redaz_String_Packet refused;
  // Setting old text first shows that a failed expansion clears the text rather than leaving it in
  // place.
  ASSERT_TRUE(refused.set_text("old text"));
  ASSERT_EQ(
      decode(refused, zipped_packet(k_format_json_crypt, archive_of(text, k_zip_password), 1)), 0);
  EXPECT_EQ(refused.format(), k_format_json_crypt);
  EXPECT_EQ(refused.text(), "");
}

TEST(Redaz_String_Packet, ZipBombLeavesTheTextEmpty) {
  // One byte more than a reader takes.
  const std::string zeros(k_max_unzipped_size + 1, 'x');
  Redaz_String_Packet packet;
  // Flag 0 makes the reader try k_zip_password, so only the size limit stops the expansion, yet
  // the decode still returns 0.
  ASSERT_EQ(
      decode(packet, zipped_packet(k_format_string_crypt, archive_of(zeros, k_zip_password), 0)),
      0);
  EXPECT_EQ(packet.text(), "");
}

// What a peer takes is the peer's limit: our writer packs any text, even one
// that our own reader would refuse to expand.
TEST(Redaz_String_Packet, WriterPacksTextsOfAnySize) {
  const std::string text(k_max_unzipped_size + 1, ' ');
  Redaz_String_Packet packet(k_format_xml_crypt);
  ASSERT_TRUE(packet.set_text(text));
  Scoped_Memory_Block out;
  const int32_t length = packet.to_mb(*out, 1);
  // More than 16 bytes means an archive follows the header and the two words. Spaces compress far
  // below 64 KiB, which the upper check confirms.
  ASSERT_GT(length, 16);
  ASSERT_LT(length, 64 * 1024);

  Redaz_String_Packet back;
  ASSERT_EQ(decode(back, std::string(out->start, static_cast<size_t>(length))), 0);
  // Our reader refuses to expand what our writer packed, which leaves an empty text.
  EXPECT_EQ(back.text().size(), 0u);
}

TEST(Redaz_String_Packet, RejectsShortAndInconsistentPackets) {
  // Each row gives the bytes, the expected result and the exact stderr text; only one row expects
  // any output.
  static const struct {
    const char* what;
    const char* bytes;
    int32_t result;
    const char* error;
  } k_cases[] = {
      {"header alone", "51 5A 00 06 00 00 00 08", 0, ""},
      {"seven bytes", "51 5A 00 06 00 00 00", -1, ""},
      {"wrong magic", "4F 52 00 08 00 00 00 0B 61 62 63", -1, ""},
      {"size beyond the bytes", "51 5A 00 08 00 00 00 0C 61 62 63", -1, ""},
      {"size below the header", "51 5A 00 08 00 00 00 07 61 62 63", -1, ""},
      {"not a text format", "51 5A 00 03 00 00 00 0B 61 62 63", -1, ""},
      {"format 12", "51 5A 00 0C 00 00 00 0B 61 62 63", -1, ""},
      {"zipped without its words", "51 5A 00 09 00 00 00 0B 61 62 63", -1,
       "IO Error:  Read Io failure\n"},
      {"zipped, no archive", "51 5A 00 09 00 00 00 12 00 00 00 00 00 00 00 00 50 4B", 0, ""},
  };
  // Size 8 with no text is a valid empty text, and 0x0C claims one byte more than the 11 present.
  // 07 is below the header, and formats 3 and 12 are not text formats. Format 9 with size 11 lacks
  // the 16 bytes its words need, while size 0x12 holds those 16 bytes plus two archive bytes and
  // still returns 0 with empty text.
  for (const auto& c : k_cases) {
    Redaz_String_Packet packet;
    // Stderr is captured around each decode, so a case that should stay silent fails if it prints.
    testing::internal::CaptureStderr();
    EXPECT_EQ(decode(packet, from_hex(c.bytes)), c.result) << c.what;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.error) << c.what;
    if (c.result == 0) {
      EXPECT_EQ(packet.text(), "") << c.what;
    }
  }
}

TEST(Redaz_String_Packet, OnlyTheDeclaredSizeIsRead) {
  Redaz_String_Packet packet;
  // Size 0x0A covers the header and the two bytes of "{}"; the three trailing bytes lie outside
  // the packet and are ignored.
  ASSERT_EQ(decode(packet, from_hex("51 5A 00 0A 00 00 00 0A 7B 7D 7B 7D 7B")), 0);
  EXPECT_EQ(packet.text(), "{}");
  EXPECT_EQ(packet.size(), 10);
}

TEST(Redaz_String_Packet, UnknownFormatAndNegativeKeepFail) {
  // Format 3 is not a text format, so to_mb fails with -1 and prints to stderr, which is captured
  // only to keep the log quiet.
  Redaz_String_Packet packet(k_format_etag);
  ASSERT_TRUE(packet.set_text("x"));
  Scoped_Memory_Block out;
  testing::internal::CaptureStderr();
  EXPECT_EQ(packet.to_mb(*out, 1), -1);
  testing::internal::GetCapturedStderr();
  packet.set_format(k_format_string);
  // A negative second argument fails; 0 succeeds with 9 bytes, the header plus the single
  // character.
  EXPECT_EQ(packet.to_mb(*out, -1), -1);
  EXPECT_EQ(packet.to_mb(*out, 0), 9);
}

TEST(Redaz_String_Packet, EncodingReplacesWhatTheBlockHeld) {
  Redaz_String_Packet packet(k_format_json);
  ASSERT_TRUE(packet.set_text("{}"));
  Scoped_Memory_Block out;
  // The block already holds 40 bytes, yet to_mb returns 10 and the packet starts at the block's
  // beginning: the old content is replaced, not appended to.
  out->assign("a much longer text that was there before", 40);
  EXPECT_EQ(packet.to_mb(*out, 1), 10);
  EXPECT_EQ(to_hex(std::string(out->start, 10)), "51 5A 00 0A 00 00 00 0A 7B 7D");
}

}  // namespace
}  // namespace qz::proto::redaz
