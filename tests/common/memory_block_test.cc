/*
 * Exercises Memory_Block, a byte buffer described by block, capacity, start and end that either
 * owns its storage or borrows a caller's array through wrap. The checks cover allocate and grow
 * zeroing the last byte of new storage, and writes staying in borrowed memory until they no longer
 * fit and then moving to an owned copy. They also cover release forgetting borrowed memory and
 * swap handing storage over without copying. Scoped_Memory_Block is used through -> as a holder of
 * one block.
 */
#include "common/memory_block.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace qz::common {
namespace {

// The held data runs from start to end, which need not match block and capacity.
std::string data_of(const Memory_Block& mb) { return std::string(mb.start, mb.end); }

TEST(Memory_Block, AllocateZeroesLastByteAndOwns) {
  Scoped_Memory_Block mb;
  ASSERT_TRUE(mb->allocate(16));
  EXPECT_TRUE(mb->owned);
  EXPECT_EQ(mb->capacity, 16);
  EXPECT_EQ(mb->size(), 0);
  EXPECT_EQ(mb->start, mb->block);
  EXPECT_EQ(mb->block[15], '\0');
}

// Zero and negative sizes fail and leave no storage and capacity 0.
TEST(Memory_Block, AllocateRejectsNonPositiveSizes) {
  for (int32_t n : {0, -1}) {
    Memory_Block mb;
    EXPECT_FALSE(mb.allocate(n)) << n;
    EXPECT_EQ(mb.block, nullptr) << n;
    EXPECT_EQ(mb.capacity, 0) << n;
  }
}

// caller has 8 bytes but only 4 are lent, so the bytes past the wrapped capacity reveal any write
// outside it.
TEST(Memory_Block, BorrowedBlockIsWrittenInPlaceUntilFullThenCopied) {
  char caller[8] = "xxxxxxx";
  Memory_Block mb;
  mb.wrap(caller, 4);
  EXPECT_FALSE(mb.owned);
  ASSERT_TRUE(mb.append("ab", 2));
  EXPECT_EQ(mb.block, caller);
  EXPECT_EQ(std::string(caller, 2), "ab");
  // Past its capacity the caller's memory is left alone and a copy is owned.
  ASSERT_TRUE(mb.append("cdef", 4));
  EXPECT_TRUE(mb.owned);
  EXPECT_NE(mb.block, caller);
  EXPECT_EQ(data_of(mb), "abcdef");
  // The owned copy holds all six bytes, while the caller's array keeps only the two written in
  // place.
  EXPECT_EQ(std::string(caller, 7), "abxxxxx");
  mb.release();
}

TEST(Memory_Block, ReleaseForgetsBorrowedMemory) {
  char caller[4];
  Memory_Block mb;
  mb.wrap(caller, 4);
  mb.release();  // must not free stack memory
  EXPECT_EQ(mb.block, nullptr);
  EXPECT_FALSE(mb.owned);
}

TEST(Memory_Block, GrowKeepsDataAndRefusesToDropIt) {
  Scoped_Memory_Block mb;
  ASSERT_TRUE(mb->assign("hello", 5));
  // Growing below the 5 bytes held fails and keeps the data. Growing to 100 sets the capacity
  // exactly and zeroes the new last byte.
  EXPECT_FALSE(mb->grow(4));
  EXPECT_EQ(data_of(*mb), "hello");
  ASSERT_TRUE(mb->grow(100));
  EXPECT_EQ(mb->capacity, 100);
  EXPECT_EQ(mb->block[99], '\0');
  EXPECT_EQ(data_of(*mb), "hello");
}

TEST(Memory_Block, AppendGrowsAcrossManySmallWrites) {
  Scoped_Memory_Block mb;
  std::string expected;
  for (int i = 0; i < 1000; ++i) {
    const std::string piece = std::to_string(i);
    ASSERT_TRUE(mb->append(piece.data(), piece.size()));
    expected += piece;
  }
  EXPECT_EQ(data_of(*mb), expected);
  EXPECT_LE(mb->size(), mb->capacity);
}

// The second append reads from the block's own start while growth from 4 to at least 6 bytes
// replaces that storage. "abcabc" requires those source bytes to still be read correctly.
TEST(Memory_Block, AppendOfItsOwnBytesSurvivesGrowth) {
  Scoped_Memory_Block mb;
  ASSERT_TRUE(mb->allocate(4));
  ASSERT_TRUE(mb->append("abc", 3));
  ASSERT_TRUE(mb->append(mb->start, 3));
  EXPECT_EQ(data_of(*mb), "abcabc");
}

TEST(Memory_Block, AssignReplacesContent) {
  Scoped_Memory_Block mb;
  ASSERT_TRUE(mb->assign("long content", 12));
  ASSERT_TRUE(mb->assign("short", 5));
  EXPECT_EQ(data_of(*mb), "short");
  // Assigning zero bytes leaves the block empty.
  ASSERT_TRUE(mb->assign("", 0));
  EXPECT_TRUE(mb->empty());
}

TEST(Memory_Block, SwapMovesBytesWithoutCopying) {
  Scoped_Memory_Block a;
  Scoped_Memory_Block b;
  ASSERT_TRUE(a->assign("encoded", 7));
  char* storage = a->block;
  a->swap(*b);
  EXPECT_EQ(b->block, storage);
  EXPECT_EQ(data_of(*b), "encoded");
  // After the swap a holds what b held, which was no storage.
  EXPECT_EQ(a->block, nullptr);
}

}  // namespace
}  // namespace qz::common
