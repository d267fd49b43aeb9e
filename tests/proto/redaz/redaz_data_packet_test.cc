/*
 * Tests the file and live data packets. It decodes bytes assembled field by field, builds packets
 * with data(), and checks the trailer whose first byte selects a check method. The digest, CRC and
 * big-endian helpers use OpenSSL and zlib directly, so expected trailers do not depend on the
 * packets' own encoder. Rejected input is often told apart by the exact stderr text it prints, or
 * by printing nothing, so several decodes capture stderr. The to_mb tests cover copying, appending
 * and handing over the encoded bytes.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <cstring>
#include <string>

#include "common/memory_block.h"
#include "proto/redaz/redaz_file_data_packet.h"
#include "proto/redaz/redaz_live_data_packet.h"
#include "support/hex_bytes.h"
#include "support/split_feed.h"

namespace qz::proto::redaz {
namespace {

using common::Scoped_Memory_Block;
using test::to_hex;

// Independent of the code under test: the digests as the wire defines them.
std::string md5(const std::string& bytes) {
  // Returns the 16 raw digest bytes, not hex, so they can be joined straight into a trailer.
  unsigned char digest[16];
  unsigned int size = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_md5(), nullptr);
  return std::string(reinterpret_cast<char*>(digest), 16);
}

uint32_t crc(const std::string& bytes) {
  // zlib's crc32 is started from a fixed nonzero value instead of 0. Every expected CRC in these
  // tests uses this start value.
  return static_cast<uint32_t>(
      crc32(0xABCDEF12, reinterpret_cast<const Bytef*>(bytes.data()), bytes.size()));
}

std::string be(uint64_t value, int bytes) {
  std::string out;
  // Writes the low `bytes` bytes of value, most significant first, and drops any higher bytes. For
  // example, be(0x1122, 8) gives six zero bytes, then 0x11 and 0x22.
  for (int i = bytes - 1; i >= 0; --i) out += static_cast<char>(value >> (8 * i));
  return out;
}

const std::string k_id = "0123456789ABCDEFGHIJ";  // 20 bytes
// The id written as uppercase hex, the form that id_text(), to_string and the error messages use.
const std::string k_id_hex = "303132333435363738394142434445464748494A";

// A file data packet written field by field; the size counts the trailer.
std::string file_packet(const std::string& data, const std::string& trailer,
                        uint64_t offset = 0x1122) {
  // The header is 4 leading bytes, a 4-byte size, the 20-byte id, an 8-byte offset and an 8-byte
  // data length: 44 bytes in all. With "DATA" and no trailer the size is 48.
  const uint64_t size = 44 + data.size() + trailer.size();
  return std::string("\x51\x5A\x00\x02", 4) + be(size, 4) + k_id + be(offset, 8) +
         be(data.size(), 8) + data + trailer;
}

int32_t decode(Redaz_Data_Packet& packet, const std::string& bytes) {
  test::Exact_Buffer exact(bytes);
  return packet.from_mb(exact.data(), exact.size(), 0);
}

// Decodes while capturing the standard error stream.
int32_t decode(Redaz_Data_Packet& packet, const std::string& bytes, std::string& errors) {
  // Some failures show only on stderr, and the tests compare that text exactly, so it is captured
  // around the decode.
  testing::internal::CaptureStderr();
  const int32_t result = decode(packet, bytes);
  errors = testing::internal::GetCapturedStderr();
  return result;
}

TEST(Redaz_File_Data_Packet, SizeDecidesWhetherATrailerIsChecked) {
  const std::string data = "DATA";
  std::string errors;
  {
    Redaz_File_Data_Packet packet;
    // With no trailer the size is exactly 44 + 4, and no check runs.
    ASSERT_EQ(decode(packet, file_packet(data, ""), errors), 0);
    EXPECT_EQ(errors, "");
    EXPECT_EQ(packet.size(), 48);
    EXPECT_EQ(packet.length(), 4u);
    EXPECT_EQ(packet.offset(), 0x1122u);
    EXPECT_EQ(packet.data(), data);
    EXPECT_EQ(packet.id_text(), k_id_hex);
  }
  {
    // 49 bytes: the trailer is one byte, a method that does not exist.
    Redaz_File_Data_Packet packet;
    // The trailer length is size − 44 − data length, here 1. Its single byte is method 0. The
    // message shows offset=4386, the decimal form of 0x1122, and its fields run together as
    // printed.
    EXPECT_EQ(decode(packet, file_packet(data, std::string(1, '\0')), errors), -1);
    EXPECT_EQ(errors,
              "Redaz_File_Data_Packet::from_mb: data check error: method=0packet_size=49id=" +
                  k_id_hex + "offset=4386 length=4\n");
  }
  {
    // L + 1069: the trailer would be 1025 bytes, one more than allowed.
    Redaz_File_Data_Packet packet;
    std::string trailer(1025, '\0');
    trailer[0] = 3;
    // A 1025-byte trailer is refused without a message. Cut to 1024 bytes, with the method-3
    // marker after the method byte, the packet is accepted, so bytes after that marker are not
    // checked.
    EXPECT_EQ(decode(packet, file_packet(data, trailer), errors), -1);
    EXPECT_EQ(errors, "");
    trailer.pop_back();
    trailer.replace(1, 4, be(0xEEAABBFF, 4));
    EXPECT_EQ(decode(packet, file_packet(data, trailer), errors), 0);
  }
}

TEST(Redaz_File_Data_Packet, EveryMethodAcceptsItsTrailerAndRejectsAnother) {
  const std::string data = "file contents of some length";
  const std::string good = file_packet(data, "");
  // span is the id, offset, length and data: 36 + data size bytes starting at byte 8. head_crc
  // covers only the first 36 of those bytes.
  const std::string span = good.substr(8, 36 + data.size());
  const std::string head_crc = be(crc(good.substr(8, 36)), 4);
  static_assert(sizeof(uint32_t) == 4);
  // Method 1 is the data's MD5, optionally followed by a CRC of the 36 header bytes. A wrong
  // 4-byte CRC is rejected, but a 2-byte tail is accepted unchecked. Method 2 is the data's CRC in
  // 8 bytes whose high word must be zero. Method 4 is the MD5 of the whole span. Method 5 is
  // refused.
  const struct {
    const char* what;
    std::string trailer;
    bool accepted;
  } cases[] = {
      {"method 1, digest only", "\x01" + md5(data), true},
      {"method 1, digest and CRC", "\x01" + md5(data) + head_crc, true},
      {"method 1, digest and a wrong CRC", "\x01" + md5(data) + be(0x12345678, 4), false},
      {"method 1, digest and a partial CRC", "\x01" + md5(data) + "\x12\x34", true},
      {"method 1, wrong digest", "\x01" + md5(data + "x"), false},
      {"method 1, short digest", "\x01" + md5(data).substr(0, 15), false},
      {"method 2", "\x02" + be(crc(data), 8), true},
      {"method 2, high word set", "\x02" + be((uint64_t{1} << 32) | crc(data), 8), false},
      {"method 2, wrong CRC", "\x02" + be(crc(data) ^ 1, 8), false},
      {"method 3", "\x03" + be(0xEEAABBFF, 4), true},
      {"method 3, wrong marker", "\x03" + be(0xEEAABBFE, 4), false},
      {"method 4", "\x04" + md5(span), true},
      {"method 4, digest of the data only", "\x04" + md5(data), false},
      {"method 5", "\x05" + md5(span), false},
  };
  for (const auto& c : cases) {
    Redaz_File_Data_Packet packet;
    std::string errors;
    const std::string bytes = file_packet(data, c.trailer);
    EXPECT_EQ(decode(packet, bytes, errors), c.accepted ? 0 : -1) << c.what;
    if (c.accepted) {
      EXPECT_EQ(errors, "") << c.what;
      EXPECT_EQ(packet.data(), data) << c.what;
      EXPECT_EQ(packet.size(), static_cast<int32_t>(bytes.size())) << c.what;
    } else {
      // Only the prefix up to "packet_size=" is compared, because the rest varies per case.
      // rfind(prefix, 0) == 0 means the message starts with it.
      EXPECT_EQ(errors.rfind("Redaz_File_Data_Packet::from_mb: data check error: method=" +
                                 std::to_string(static_cast<unsigned char>(c.trailer[0])) +
                                 "packet_size=",
                             0),
                0u)
          << c.what << ": " << errors;
    }
  }
}

TEST(Redaz_File_Data_Packet, ChangedDataIsCaughtByTheDigests) {
  const std::string data(1000, 'q');
  // Method 3 is left out because its fixed marker does not depend on the data. For the other
  // methods, flipping one bit in the middle of the 1000 data bytes, at 44 + 500, must make the
  // same packet fail its check.
  for (int32_t method : {1, 2, 4}) {
    Redaz_File_Data_Packet built;
    ASSERT_EQ(built.data(k_id.data(), 77, data.data(), 1000, method), 0);
    std::string bytes(built.bytes());
    Redaz_File_Data_Packet reader;
    ASSERT_EQ(decode(reader, bytes), 0) << method;
    bytes[44 + 500] ^= 1;
    std::string errors;
    EXPECT_EQ(decode(reader, bytes, errors), -1) << method;
    EXPECT_NE(errors, "") << method;
  }
}

TEST(Redaz_File_Data_Packet, HostileHeadersFailQuietly) {
  const std::string data = "DATA";
  std::string huge_length = file_packet(data, "");
  // The 8-byte length field sits at bytes 36 through 43. 0x100000004 has the real length 4 in its
  // low 32 bits, so it is rejected only if all 64 bits are compared.
  huge_length.replace(36, 8, be(0xFFFFFFFFFFFFFFF0u, 8));
  std::string wrapping_length = file_packet(data, "");
  wrapping_length.replace(36, 8, be(0x100000004u, 8));
  std::string size_below_data = file_packet(data, "");
  // A size of 47 is below 44 header bytes plus 4 data bytes.
  size_below_data.replace(4, 4, be(47, 4));
  // Only the 30-byte cut is expected to print anything. The other cases must fail without a
  // message.
  const struct {
    const char* what;
    std::string bytes;
    std::string error;
  } cases[] = {
      {"length beyond everything", huge_length, ""},
      {"length whose low word fits", wrapping_length, ""},
      {"size below the data", size_below_data, ""},
      {"nine bytes", file_packet(data, "").substr(0, 9), ""},
      {"cut in the header", file_packet(data, "").substr(0, 30),
       "Redaz_File_Data_Packet::from_mb: error: IO Error:  Read Io failure\n"},
      {"size beyond the bytes", file_packet(data, "").substr(0, 47), ""},
  };
  for (const auto& c : cases) {
    Redaz_File_Data_Packet packet;
    std::string errors;
    EXPECT_EQ(decode(packet, c.bytes, errors), -1) << c.what;
    EXPECT_EQ(errors, c.error) << c.what;
  }
}

TEST(Redaz_File_Data_Packet, ToMbHandsTheBytesOverAndLowersThePriority) {
  Redaz_File_Data_Packet packet;
  // Method 3 adds a one-byte method and the 4-byte marker: 44 + 3 + 5 = 52, which is 0x34 in the
  // size field.
  ASSERT_EQ(packet.data(k_id.data(), 5, "abc", 3, 3), 0);
  const std::string bytes(packet.bytes());
  EXPECT_EQ(packet.size(), 52);
  EXPECT_EQ(to_hex(bytes.substr(0, 8)), "51 5A 00 02 00 00 00 34");
  EXPECT_EQ(to_hex(bytes.substr(47)), "03 EE AA BB FF");

  Scoped_Memory_Block copy;
  // With keep 1 the bytes are copied, the packet keeps them, and the priority's low byte becomes
  // 0xFF.
  EXPECT_EQ(packet.to_mb(*copy, 1), 52);
  EXPECT_EQ(std::string(copy->start, 52), bytes);
  EXPECT_EQ(packet.priority() & 0xFF, 0xFF);
  EXPECT_EQ(packet.bytes(), bytes);

  // keep 0 into a block that holds something: appended, then released.
  Scoped_Memory_Block appended;
  appended->assign("xy", 2);
  // With keep 0 into a block holding "xy", the 52 bytes are appended, giving 54, and the packet's
  // bytes are emptied.
  EXPECT_EQ(packet.to_mb(*appended, 0), 54);
  EXPECT_EQ(std::string(appended->start, 54), "xy" + bytes);
  EXPECT_TRUE(packet.bytes().empty());

  // keep 0 into an empty block: moved, not copied.
  Redaz_File_Data_Packet other;
  ASSERT_EQ(other.data(k_id.data(), 5, "abc", 3, 0), 0);
  const char* storage = other.bytes().data();
  Scoped_Memory_Block moved;
  // Method 0 writes no trailer, so the packet is 47 bytes. With keep 0 into an empty block, the
  // block takes the packet's own storage: its start is the same pointer.
  EXPECT_EQ(other.to_mb(*moved, 0), 47);
  EXPECT_EQ(moved->start, storage);
  EXPECT_TRUE(other.bytes().empty());
  EXPECT_EQ(other.to_mb(*moved, -1), -1);
}

TEST(Redaz_File_Data_Packet, ToStringNamesTheFields) {
  Redaz_File_Data_Packet packet;
  ASSERT_EQ(decode(packet, file_packet("DATA", "", 9)), 0);
  // The file format has no pack_num or pack_len fields, so they print as 2^64 − 1 and 2^32 − 1.
  // The offset 9 comes from file_packet's third argument.
  EXPECT_EQ(packet.to_string(0),
            "REDAZ_FORMAT_FILEpack_num=18446744073709551615,pack_len=4294967295"
            ",size=4,offset=9,id=" +
                k_id_hex);
}

TEST(Redaz_Live_Data_Packet, BuiltPacketsPassTheirOwnCheck) {
  const std::string data = "live bytes, enough of them to matter";
  for (int32_t method : {-1, 0, 1, 2, 3, 4, 7}) {
    Redaz_Live_Data_Packet built;
    // The live header is 60 bytes. After the 4 leading bytes, the size and the 20-byte id come 32
    // bytes: pack_num (8), pack_len (4), offset (8), data length (8, here 0x24 = 36) and extra
    // (4).
    ASSERT_EQ(built.data(k_id.data(), 0x0102030405060708u, 0x0A0B0C0D, 0x1000, 0xCAFE, data.data(),
                         static_cast<uint32_t>(data.size()), method),
              0);
    const std::string bytes(built.bytes());
    EXPECT_EQ(built.size(), static_cast<int32_t>(bytes.size()));
    EXPECT_EQ(to_hex(bytes.substr(0, 4)), "51 5A 00 15");
    EXPECT_EQ(bytes.substr(4, 4), be(bytes.size(), 4));
    EXPECT_EQ(bytes.substr(8, 20), k_id);
    EXPECT_EQ(to_hex(bytes.substr(28, 32)),
              "01 02 03 04 05 06 07 08 0A 0B 0C 0D 00 00 00 00 00 00 10 00 00 00 00 00 00 00 00 24 "
              "00 00 CA FE");
    EXPECT_EQ(bytes.substr(60, data.size()), data);

    const std::string trailer = bytes.substr(60 + data.size());
    const std::string span = bytes.substr(8, data.size() + 36);
    // Methods -1 and 0 add no trailer. Methods 3 and 7 both write the method-3 marker. Method 1's
    // CRC covers bytes 8 to 44, the same 36-byte count as in the file packet.
    switch (method) {
      case 1:
        EXPECT_EQ(trailer, "\x01" + md5(data) + be(crc(bytes.substr(8, 36)), 4));
        break;
      case 2:
        EXPECT_EQ(trailer, "\x02" + be(crc(data), 8));
        break;
      case 4:
        // The same count of bytes as for file data: 16 bytes short of the end.
        EXPECT_EQ(trailer, "\x04" + md5(span));
        break;
      case 3:
      case 7:
        EXPECT_EQ(to_hex(trailer), "03 EE AA BB FF");
        break;
      default:
        EXPECT_EQ(trailer, "");
    }

    Redaz_Live_Data_Packet reader;
    ASSERT_EQ(decode(reader, bytes), 0) << method;
    EXPECT_EQ(reader.pack_num(), 0x0102030405060708u);
    EXPECT_EQ(reader.pack_len(), 0x0A0B0C0Du);
    EXPECT_EQ(reader.offset(), 0x1000u);
    EXPECT_EQ(reader.extra(), 0xCAFEu);
    EXPECT_EQ(reader.length(), data.size());
    EXPECT_EQ(reader.data(), data);
    EXPECT_EQ(reader.header_size(), 60);
  }
}

TEST(Redaz_Live_Data_Packet, ErrorsCarryTheLiveReadersForm) {
  const std::string data = "live";
  Redaz_Live_Data_Packet built;
  ASSERT_EQ(built.data(k_id.data(), 1, 2, 3, 4, data.data(), 4, 2), 0);
  std::string bytes(built.bytes());
  // Byte 60 is the first data byte, so flipping it breaks the method-2 CRC. The size is 60 + 4
  // data bytes + 9 trailer bytes = 73.
  bytes[60] ^= 1;
  Redaz_Live_Data_Packet reader;
  std::string errors;
  EXPECT_EQ(decode(reader, bytes, errors), -1);
  EXPECT_EQ(errors, "Redaz_Live_Data_Packet::from_mb: data check error: method=2packet_size=73id=" +
                        k_id_hex + "offset=3 length=4\n");
  // A 50-byte cut ends inside the 60-byte header. It prints the IO error alone, without the class
  // prefix that the file packet adds.
  EXPECT_EQ(decode(reader, bytes.substr(0, 50), errors), -1);
  EXPECT_EQ(errors, "IO Error:  Read Io failure\n");
  EXPECT_EQ(reader.to_string(0),
            "REDAZ_FORMAT_LIVEpack_num=1,pack_len=2,size=4,offset=3,id=" + k_id_hex);
}

TEST(Redaz_Live_Data_Packet, EmptyDataAndNoIdAreFine) {
  Redaz_Live_Data_Packet built;
  // A null id and null data with length 0 still build a valid method-1 packet: 60 + 1 + 16 + 4 =
  // 81 bytes.
  ASSERT_EQ(built.data(nullptr, 0, 0, 0, 0, nullptr, 0, 1), 0);
  EXPECT_EQ(built.size(), 60 + 21);
  Redaz_Live_Data_Packet reader;
  EXPECT_EQ(decode(reader, std::string(built.bytes())), 0);
  EXPECT_EQ(reader.data(), "");
  testing::internal::CaptureStderr();
  // A null data pointer with a nonzero length is refused with -1 and a message.
  EXPECT_EQ(built.data(nullptr, 0, 0, 0, 0, nullptr, 5, 1), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Redaz_Live_Data_Packet::data: error: bad data\n");
}

}  // namespace
}  // namespace qz::proto::redaz
