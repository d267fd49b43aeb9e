/*
 * Checks that Redaz_UTCP_Packet keeps the bytes given to from_mb as they are. to_mb either copies
 * them after what the target block holds or hands over the packet's own storage.
 */
#include "proto/redaz/redaz_utcp_packet.h"

#include <gtest/gtest.h>

#include <string>

#include "common/memory_block.h"

namespace qz::proto::redaz {
namespace {

using common::Scoped_Memory_Block;

TEST(Redaz_UTCP_Packet, KeepsEveryByteItIsGiven) {
  static const char k_raw[] = "QZ\x00\x01 anything at all, even \x00 zeros";
  // sizeof minus one drops the literal's terminator but keeps the embedded zero.
  const std::string bytes(k_raw, sizeof k_raw - 1);
  Redaz_UTCP_Packet packet;
  ASSERT_EQ(packet.from_mb(bytes.data(), static_cast<int32_t>(bytes.size()), 0), 0);
  EXPECT_EQ(packet.bytes(), bytes);
  EXPECT_EQ(packet.size(), static_cast<int32_t>(bytes.size()));
  EXPECT_EQ(packet.format(), k_format_utcp);
  EXPECT_EQ(packet.to_string(0), "REDAZ_FORMAT_UTCP,size = " + std::to_string(bytes.size()));
  // A null pointer or a negative length is refused with -1.
  EXPECT_EQ(packet.from_mb(nullptr, 3, 0), -1);
  EXPECT_EQ(packet.from_mb(bytes.data(), -1, 0), -1);
}

TEST(Redaz_UTCP_Packet, ToMbCopiesAppendsOrMoves) {
  Redaz_UTCP_Packet packet;
  ASSERT_EQ(packet.from_mb("QZ\x00\x01xyz", 7, 0), 0);

  Scoped_Memory_Block copy;
  copy->assign("<", 1);
  // With 1 the bytes go after the block's "<", giving 1 + 7 = 8, and the packet keeps its 7 bytes.
  EXPECT_EQ(packet.to_mb(*copy, 1), 8);
  EXPECT_EQ(std::string(copy->start, 8), std::string("<QZ\x00\x01xyz", 8));
  EXPECT_EQ(packet.bytes().size(), 7u);
  EXPECT_EQ(packet.priority(), 127);

  const char* storage = packet.bytes().data();
  Scoped_Memory_Block moved;
  // With 0 the block takes the packet's own storage pointer. The packet's bytes become empty, but
  // size() still reports 7.
  EXPECT_EQ(packet.to_mb(*moved, 0), 7);
  EXPECT_EQ(moved->start, storage);
  EXPECT_TRUE(packet.bytes().empty());
  EXPECT_EQ(packet.size(), 7);
  EXPECT_EQ(packet.to_mb(*moved, -1), -1);
}

}  // namespace
}  // namespace qz::proto::redaz
