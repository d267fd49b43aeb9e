/*
 * Checks how Redaz_Decoder frames packets from a byte stream. Every input goes through the shared
 * instance() with offset 0. The result tells the caller to wait for more bytes (0), to refuse the
 * input (-1) or to take one packet (1). The table test builds eight-byte headers by hand to probe
 * the magic, the format and the declared size. The stream test serializes a real text packet and
 * feeds it cut at every length.
 */
#include "common/pam/redaz_decoder.h"

#include <gtest/gtest.h>

#include <string>

#include "proto/redaz/redaz_string_packet.h"
#include "support/split_feed.h"

namespace qz::common::pam {
namespace {

using test::Exact_Buffer;

// Wraps the bytes in an Exact_Buffer and decodes from offset 0, handing the packet back only when
// the caller asks for it.
int32_t decode(const std::string& bytes, std::shared_ptr<Packet>* out = nullptr) {
  const Exact_Buffer buffer(bytes);
  std::shared_ptr<Packet> packet;
  const int32_t result = Redaz_Decoder::instance()->decode(buffer.data(), buffer.size(), 0, packet);
  if (out != nullptr) *out = packet;
  return result;
}

// Builds eight bytes: the magic, the format as two big-endian bytes, then the size as four
// big-endian bytes; header(2, 48) gives "QZ", 00 02, 00 00 00 30.
std::string header(uint16_t format, uint32_t size) {
  std::string h = "QZ";
  h += static_cast<char>(format >> 8);
  h += static_cast<char>(format & 0xFF);
  for (int shift = 24; shift >= 0; shift -= 8) h += static_cast<char>((size >> shift) & 0xFF);
  return h;
}

// EXPECT rather than ASSERT, because this helper returns a value; a failure is reported and the
// bytes between start and end are still returned.
std::string text_packet(const std::string& text) {
  proto::redaz::Redaz_String_Packet packet(proto::redaz::k_format_xml);
  EXPECT_TRUE(packet.set_text(text));
  Scoped_Memory_Block out;
  EXPECT_GT(packet.to_mb(*out, 0), 0);
  return std::string(out->start, out->end);
}

TEST(Redaz_Decoder, FramesByMagicFormatAndDeclaredSize) {
  const struct {
    std::string bytes;
    int32_t want;
  } k_cases[] = {
      {std::string("QZ\0", 3), 0},
      {"XY" + header(2, 48).substr(2), -1},
      {header(2, 48).substr(0, 7), 0},    // a 7-byte prefix of file data
      {header(2, 2097153) + "xxxx", -1},  // declared size over the limit
      {header(8, 100) + "abc", 0},        // fewer bytes than declared
      {header(0, 8), -1},                 // unknown formats
      {header(12, 8), -1},
      {header(20, 8), -1},
  };
  for (size_t i = 0; i < sizeof k_cases / sizeof k_cases[0]; ++i) {
    EXPECT_EQ(decode(k_cases[i].bytes), k_cases[i].want) << "case " << i;
  }
}

TEST(Redaz_Decoder, CutsAWholeTextPacketFromAStream) {
  const std::string packet = text_packet("<q>find</q>");
  // The two bytes after the packet stand for the start of the next one, so the decoder must stop
  // at the packet's end, which the size check below confirms.
  test::for_each_prefix(packet + "QZ", [&](size_t cut, const Exact_Buffer& prefix) {
    std::shared_ptr<Packet> out;
    const int32_t result = Redaz_Decoder::instance()->decode(prefix.data(), prefix.size(), 0, out);
    if (cut < packet.size()) {
      EXPECT_EQ(result, 0) << cut;
      return;
    }
    ASSERT_EQ(result, 1) << cut;
    auto* text = dynamic_cast<proto::redaz::Redaz_String_Packet*>(out.get());
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->text(), "<q>find</q>");
    EXPECT_EQ(out->size(), static_cast<int32_t>(packet.size()));
  });
}

// Format 8 with size 100 only waits for more bytes in the table above, so this refusal comes from
// the declared size, not from the format.
TEST(Redaz_Decoder, BrokenPacketOfAKnownFormatIsRefused) {
  // Declared size 8: a text packet too short to hold its header's promise.
  EXPECT_EQ(decode(header(8, 3) + "tail"), -1);
}

}  // namespace
}  // namespace qz::common::pam
