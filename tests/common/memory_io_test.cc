/*
 * Tests Memory_Io, a seekable byte stream over a Memory_Block that it owns, views read-only, or
 * writes into for a caller. Plain read and write return counts or -1, while the _exact and typed
 * accessors raise Io_Exception on a short transfer. Typed integers are big-endian, and strings are
 * a 4-byte length followed by bytes with an optional three-byte mark. Storage grows in whole
 * multiples of the constructor's grow step, and truncate both cuts at the position and reserves
 * capacity.
 */
#include "common/memory_io.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "common/io_exception.h"

namespace qz::common {
namespace {

// Copies the stream's current length, not its capacity.
std::string data_of(Memory_Io& io) {
  return std::string(io.data(), static_cast<size_t>(io.size()));
}

std::string bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out.push_back(static_cast<char>(v));
  return out;
}

// Runs f and returns the message of the Io_Exception it raised ("" if none).
template <typename F>
std::string raised(F&& f) {
  try {
    f();
  } catch (const Io_Exception& e) {
    return e.message();
  }
  return "";
}

// Capacity is the written size rounded up to whole steps: 1025 bytes with step 1024 need 2048, and
// 7 bytes with step 3 need 9. Step 0 allocates exactly the bytes written.
TEST(Memory_Io, GrowsInWholeGrowSteps) {
  static const struct {
    uint16_t step;
    int32_t write;
    int32_t capacity;
  } k_cases[] = {
      {1024, 1, 1024},  {1024, 1024, 1024}, {1024, 1025, 2048},
      {8196, 10, 8196}, {3, 7, 9},          {0, 7, 7},
  };
  for (const auto& c : k_cases) {
    Memory_Io io(c.step);
    const std::string payload(static_cast<size_t>(c.write), 'x');
    ASSERT_EQ(io.write(payload.data(), c.write), c.write) << c.step << " " << c.write;
    EXPECT_EQ(io.block().capacity, c.capacity) << c.step << " " << c.write;
    EXPECT_EQ(io.size(), c.write);
    EXPECT_EQ(io.tell(), c.write);
    EXPECT_TRUE(io.block().owned);
  }
}

TEST(Memory_Io, GrowingKeepsDataAndOverwritesInPlace) {
  Memory_Io io(4);
  // With step 4, six bytes take a capacity of 8. The later 10-byte append brings the length to 16,
  // which is again a whole multiple of 4.
  io.write("abcdef", 6);
  io.seek(2, 0);
  io.write("XY", 2);
  EXPECT_EQ(data_of(io), "abXYef");  // overwrite inside: length unchanged
  // Origin 1 counts from the end, so this places the position after the last byte.
  io.seek(0, 1);
  io.write("0123456789", 10);  // past the capacity of 8
  EXPECT_EQ(data_of(io), "abXYef0123456789");
  EXPECT_EQ(io.block().capacity, 16);
}

TEST(Memory_Io, ReadCopiesWhatIsLeft) {
  Memory_Io io("hello", 5);
  char buffer[8] = {};
  // A read returns how many bytes it could copy: here 2 of the 8 asked for, then 0 at the end,
  // where eof is true.
  EXPECT_EQ(io.read(buffer, 3), 3);
  EXPECT_EQ(std::string(buffer, 3), "hel");
  EXPECT_EQ(io.read(buffer, 8), 2);
  EXPECT_EQ(std::string(buffer, 2), "lo");
  EXPECT_TRUE(io.eof());
  EXPECT_EQ(io.read(buffer, 8), 0);
}

TEST(Memory_Io, StreamWithoutStorageReadsMinusOne) {
  char buffer[1];
  Memory_Io fresh;
  // With no storage a read returns -1 rather than 0. A view over a null pointer reports length 0
  // whatever length it was given, and a typed read raises instead of returning.
  EXPECT_EQ(fresh.read(buffer, 1), -1);
  Memory_Io null_view(nullptr, 5);
  EXPECT_EQ(null_view.read(buffer, 1), -1);
  EXPECT_EQ(null_view.size(), 0);
  EXPECT_EQ(raised([&] { fresh.read_u8(); }), "IO Error:  Read Io failure");
}

TEST(Memory_Io, ShortExactTransfersRaiseAfterMovingWhatTheyCould) {
  Memory_Io io("\x01\x02\x03", 3);
  // The first two bytes read as 0x0102 because typed reads are big-endian.
  EXPECT_EQ(io.read_u16(), 0x0102);
  EXPECT_EQ(raised([&] { io.read_u32(); }), "IO Error:  Read Io failure");
  EXPECT_EQ(io.tell(), 3);  // the one remaining byte was consumed
  EXPECT_EQ(raised([&] { io.read_u8(); }), "IO Error:  Read Io failure");
  char buffer[1];
  // A negative count for read_exact raises rather than reading nothing.
  EXPECT_EQ(raised([&] { io.read_exact(buffer, -1); }), "IO Error:  Read Io failure");
}

TEST(Memory_Io, ReadOnlyViewCopiesNothingAndRefusesWrites) {
  const char caller[] = "\x12\x34\x56";
  // The view keeps the caller's pointer, marks itself read-only and owns nothing. Writes return
  // -1, typed writes raise and truncate fails, but reads still work.
  Memory_Io io(caller, 3);
  EXPECT_TRUE(io.read_only());
  EXPECT_EQ(io.data(), caller);
  EXPECT_FALSE(io.block().owned);
  EXPECT_EQ(io.write("x", 1), -1);
  EXPECT_EQ(raised([&] { io.write_u32(7); }), "IO Error:  Write Io failure");
  EXPECT_FALSE(io.truncate(1));
  EXPECT_EQ(io.read_u16(), 0x1234);
  EXPECT_EQ(std::string(caller, 3), "\x12\x34\x56");
}

TEST(Memory_Io, SeekOriginsAndClamping) {
  // Origin 1 counts from the end, origin 2 from the position.
  static const struct {
    int64_t start;
    int64_t offset;
    int32_t origin;
    int64_t want;
  } k_cases[] = {
      {0, 10, 0, 4},
      {0, -2, 1, 2},
      {2, 1, 2, 3},
      {1, 0, 1, 4},
      {3, -1, 2, 2},
      {0, 4, 0, 4},
      {3, 9, 2, 4},
      {2, 1, 7, 1},                       // unknown origins count from the start
      {2, -5, 2, 0},                      // before the start stops at 0
      {0, (int64_t{1} << 32) + 3, 0, 3},  // only the low 32 bits count
  };
  // Each case first sets its start position from origin 0, then seeks again and is clamped to the
  // four-byte content. For example, 10 from the start stops at 4, and 9 past position 3 also stops
  // at 4.
  for (const auto& c : k_cases) {
    Memory_Io io("abcd", 4);
    io.seek(c.start, 0);
    EXPECT_EQ(io.seek(c.offset, c.origin), c.want) << c.start << " " << c.offset << " " << c.origin;
    EXPECT_EQ(io.tell(), c.want);
  }
}

TEST(Memory_Io, TypedAccessorsAreBigEndian) {
  Memory_Io io;
  io.write_u8(0xAB);
  io.write_u16(0x1234);
  io.write_u32(0xDEADBEEF);
  // 2^32 + 2 becomes the eight bytes 0 0 0 1 0 0 0 2, high half first.
  io.write_u64((uint64_t{1} << 32) + 2);
  EXPECT_EQ(data_of(io), bytes({0xAB, 0x12, 0x34, 0xDE, 0xAD, 0xBE, 0xEF, 0, 0, 0, 1, 0, 0, 0, 2}));

  io.seek(0, 0);
  EXPECT_EQ(io.read_u8(), 0xAB);
  EXPECT_EQ(io.read_u16(), 0x1234);
  EXPECT_EQ(io.read_u32(), 0xDEADBEEFu);
  EXPECT_EQ(io.read_u64(), (uint64_t{1} << 32) + 2);
  EXPECT_TRUE(io.eof());
}

// read_string takes a 4-byte big-endian length and reads that many bytes, clipped to what is left,
// so every case ends at eof. Content starting with EF BB BF loses those bytes and sets flag, and
// content without them clears flag. Empty content leaves flag as it was. Text stops at a zero byte
// even though all declared bytes are consumed, and two of the three mark bytes count as text.
TEST(Memory_Io, ReadString) {
  static const struct {
    const char* name;
    std::string in;
    bool flag_in;
    std::string want;
    bool flag_out;
  } k_cases[] = {
      {"mark, flag false", bytes({0, 0, 0, 5, 0xEF, 0xBB, 0xBF, 'A', 'B'}), false, "AB", false},
      {"mark, flag true", bytes({0, 0, 0, 5, 0xEF, 0xBB, 0xBF, 'A', 'B'}), true, "AB", true},
      {"no mark clears flag", bytes({0, 0, 0, 2, 'A', 'B'}), true, "AB", false},
      {"length cut to the rest", bytes({0, 0, 0, 100, 'h', 'e', 'l', 'l', 'o'}), false, "hello",
       false},
      {"empty keeps flag", bytes({0, 0, 0, 0}), true, "", true},
      {"declared but nothing left keeps flag", bytes({0, 0, 0, 9}), true, "", true},
      {"ends at a zero byte", bytes({0, 0, 0, 4, 'a', 0, 'b', 'c'}), false, "a", false},
      {"only the mark", bytes({0, 0, 0, 3, 0xEF, 0xBB, 0xBF}), true, "", true},
      {"two mark bytes are text", bytes({0, 0, 0, 2, 0xEF, 0xBB}), true, bytes({0xEF, 0xBB}),
       false},
  };
  for (const auto& c : k_cases) {
    Memory_Io io(c.in.data(), static_cast<int32_t>(c.in.size()));
    bool flag = c.flag_in;
    EXPECT_EQ(io.read_string(flag), c.want) << c.name;
    EXPECT_EQ(flag, c.flag_out) << c.name;
    EXPECT_TRUE(io.eof()) << c.name;
  }
}

// Two bytes cannot hold the 4-byte length, so read_string raises.
TEST(Memory_Io, ReadStringWithoutLengthRaises) {
  Memory_Io io("\0\0", 2);
  bool flag = false;
  EXPECT_EQ(raised([&] { io.read_string(flag); }), "IO Error:  Read Io failure");
}

// With utf8 set and nonempty text, the three mark bytes precede the text and the length counts
// them, giving 5 for "AB". Empty text gets no mark and length 0.
TEST(Memory_Io, WriteString) {
  static const struct {
    const char* name;
    std::string text;
    bool utf8;
    std::string want;
  } k_cases[] = {
      {"empty with mark", "", true, bytes({0, 0, 0, 0})},
      {"empty plain", "", false, bytes({0, 0, 0, 0})},
      {"plain", "AB", false, bytes({0, 0, 0, 2, 'A', 'B'})},
      {"marked", "AB", true, bytes({0, 0, 0, 5, 0xEF, 0xBB, 0xBF, 'A', 'B'})},
  };
  for (const auto& c : k_cases) {
    Memory_Io io;
    io.write_string(c.text, c.utf8);
    EXPECT_EQ(data_of(io), c.want) << c.name;
  }
}

TEST(Memory_Io, StringsRoundTripAndReportTheMark) {
  for (bool utf8 : {false, true}) {
    Memory_Io io;
    io.write_string("caf\xC3\xA9 \xE4\xB8\xAD", utf8);
    io.write_u8(0x7F);  // the string must not swallow what follows
    io.seek(0, 0);
    bool flag = true;
    // flag starts true, so the plain case shows read_string clearing it when no mark was written.
    EXPECT_EQ(io.read_string(flag), "caf\xC3\xA9 \xE4\xB8\xAD") << utf8;
    EXPECT_EQ(flag, utf8);
    EXPECT_EQ(io.read_u8(), 0x7F);
  }
}

// truncate sets the length to the smaller of the position and the argument, and pulls the position
// back if it lay beyond. It also reserves at least the argument in whole steps: 3000 takes three
// steps of the default 1024, giving 3072.
TEST(Memory_Io, TruncateCutsAtThePositionNotAtTheLength) {
  Memory_Io io;
  const std::string twenty(20, 'z');
  io.write(twenty.data(), 20);

  io.seek(12, 0);
  // The position 12 is below 100, so the length drops from 20 to 12.
  ASSERT_TRUE(io.truncate(100));
  EXPECT_EQ(io.size(), 12);
  EXPECT_EQ(io.tell(), 12);
  EXPECT_GE(io.block().capacity, 100);
  EXPECT_EQ(io.block().capacity % 1024, 0);

  ASSERT_TRUE(io.truncate(5));  // below the position: the position follows
  EXPECT_EQ(io.size(), 5);
  EXPECT_EQ(io.tell(), 5);

  ASSERT_TRUE(io.truncate(3000));  // reserves, so rewriting cannot fail later
  EXPECT_EQ(io.block().capacity, 3072);
  EXPECT_EQ(io.size(), 5);
}

TEST(Memory_Io, TruncateThenRewriteAHeaderInPlace) {
  Memory_Io io;
  // A 4-byte placeholder is written first and patched once the total length, 4 + 4 = 8, is known.
  // Seeking with origin 1 then returns to the end.
  io.write_u32(0);  // size placeholder
  io.write("body", 4);
  const int64_t length = io.tell();
  io.seek(0, 0);
  io.write_u32(static_cast<uint32_t>(length));
  io.seek(0, 1);
  EXPECT_EQ(data_of(io), bytes({0, 0, 0, 8, 'b', 'o', 'd', 'y'}));
}

TEST(Memory_Io, WritesIntoTheCallersBlockFromItsFirstByte) {
  Scoped_Memory_Block mb;
  ASSERT_TRUE(mb->assign("old contents", 12));
  char* const before = mb->block;
  {
    // A stream over a caller's block starts at position 0 with the block's 12 existing bytes as
    // its length. Writing three bytes overwrites in place, and truncating at the position leaves
    // "new".
    Memory_Io io(mb.get());
    EXPECT_EQ(io.tell(), 0);
    EXPECT_EQ(io.size(), 12);
    io.write("new", 3);
    EXPECT_EQ(io.size(), 12);
    EXPECT_TRUE(io.truncate(static_cast<int32_t>(io.tell())));
  }
  // Still the caller's block, not released by the stream.
  EXPECT_EQ(mb->block, before);
  EXPECT_EQ(std::string(mb->start, mb->end), "new");
}

TEST(Memory_Io, BorrowedCallerBlockIsReplacedByAnOwnedCopyWhenFull) {
  char caller[8] = "1234567";
  Memory_Block mb;
  mb.wrap(caller, 4);
  {
    Memory_Io io(&mb);
    io.write("ab", 2);
    EXPECT_EQ(mb.block, caller);  // fits: written in place
    // Six bytes no longer fit the 4 lent bytes, so the block switches to an owned copy of one
    // 1024-byte step. The caller's bytes beyond the two written in place stay untouched.
    io.write("cdef", 4);
    EXPECT_TRUE(mb.owned);
    EXPECT_NE(mb.block, caller);
    EXPECT_EQ(mb.capacity, 1024);
  }
  EXPECT_EQ(std::string(mb.start, mb.end), "abcdef");
  EXPECT_EQ(std::string(caller, 7), "ab34567");
  mb.release();
}

TEST(Memory_Io, NegativeAndEmptyCountsMoveNothing) {
  Memory_Io io;
  // A negative write count returns -1, and a zero-length write succeeds without allocating
  // storage.
  EXPECT_EQ(io.write("x", -1), -1);
  EXPECT_EQ(io.write(nullptr, 0), 0);
  EXPECT_EQ(io.block().block, nullptr);  // still nothing allocated
  io.write("abc", 3);
  io.seek(0, 0);
  char buffer[4];
  // A negative read count returns 0 and keeps the position at 0, while write_exact with a negative
  // count raises.
  EXPECT_EQ(io.read(buffer, -3), 0);
  EXPECT_EQ(io.tell(), 0);
  EXPECT_EQ(raised([&] { io.write_exact("x", -1); }), "IO Error:  Write Io failure");
}

}  // namespace
}  // namespace qz::common
