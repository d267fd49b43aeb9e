/*
 * Tests of the chunked arena Allocator: where each request lands (the current chunk, a new
 * default-size chunk or a chunk sized to the request), the alignment and non-overlap of results,
 * release_all, refusal of impossible sizes and of requests past a set limit, and how little of the
 * reserved space many small requests waste.
 */
#include "common/allocator.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

namespace qz::common {
namespace {

// Follows next pointers index times from the first chunk; gives 0 when the chain is shorter, so a
// check on a missing chunk fails on its value.
size_t chunk_capacity(const Allocator& arena, size_t index) {
  const Allocator::Chunk* chunk = arena.first_chunk();
  for (size_t i = 0; i < index && chunk != nullptr; ++i) chunk = chunk->next;
  return chunk == nullptr ? 0 : chunk->capacity;
}

// Half-open range: an address at data + capacity lies past this chunk.
bool inside(const Allocator::Chunk* chunk, const void* p) {
  const char* at = static_cast<const char*>(p);
  return at >= chunk->data && at < chunk->data + chunk->capacity;
}

TEST(Allocator, ServesFromAChunkOnlyWhenItsFreeSpaceIsLarger) {
  Allocator arena;
  void* first = arena.allocate(24);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(arena.chunk_count(), 1u);
  // With no size given the first chunk holds 1024 bytes; after this 24-byte request, 1000 bytes
  // are left for the next step.
  EXPECT_EQ(chunk_capacity(arena, 0), 1024u);
  EXPECT_EQ(arena.first_chunk()->used, 24u);

  // 1000 bytes are left: a request of exactly that opens a new chunk.
  void* exact = arena.allocate(1000);
  ASSERT_NE(exact, nullptr);
  EXPECT_EQ(arena.chunk_count(), 2u);
  EXPECT_FALSE(inside(arena.first_chunk(), exact));

  // One byte less still fits the first chunk.
  void* fits = arena.allocate(999);
  ASSERT_NE(fits, nullptr);
  EXPECT_EQ(arena.chunk_count(), 2u);
  EXPECT_TRUE(inside(arena.first_chunk(), fits));
}

TEST(Allocator, LargeRequestGetsAChunkOfItsOwnAndSmallOnesStillUseTheOld) {
  Allocator arena(1024);
  void* small = arena.allocate(100);
  void* large = arena.allocate(2000);
  ASSERT_NE(small, nullptr);
  ASSERT_NE(large, nullptr);
  ASSERT_EQ(arena.chunk_count(), 2u);
  EXPECT_EQ(chunk_capacity(arena, 1), 2000u);
  EXPECT_EQ(arena.first_chunk()->next->used, 2000u);

  void* after = arena.allocate(100);
  EXPECT_EQ(arena.chunk_count(), 2u);
  EXPECT_TRUE(inside(arena.first_chunk(), after));
  // 1024 + 2000: the 100-byte request reused the first chunk's 924 free bytes instead of opening a
  // third chunk.
  EXPECT_EQ(arena.reserved(), 3024u);
}

TEST(Allocator, ResultsAreAlignedAndDoNotOverlap) {
  Allocator arena;
  std::vector<std::pair<char*, size_t>> blocks;
  for (size_t n : {1, 3, 8, 5, 17, 40, 2, 700, 9, 1500, 1}) {
    auto* p = static_cast<char*>(arena.allocate(n));
    ASSERT_NE(p, nullptr) << n;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % Allocator::k_alignment, 0u) << n;
    // Each block is stamped with its own index; the second loop then finds any byte that a later
    // allocation overwrote.
    for (size_t i = 0; i < n; ++i) p[i] = static_cast<char>(blocks.size());
    blocks.emplace_back(p, n);
  }
  for (size_t b = 0; b < blocks.size(); ++b) {
    for (size_t i = 0; i < blocks[b].second; ++i) {
      ASSERT_EQ(blocks[b].first[i], static_cast<char>(b)) << "block " << b << " was overwritten";
    }
  }
}

TEST(Allocator, ReleaseAllEmptiesTheChainAndTheArenaIsReusable) {
  Allocator arena;
  for (int i = 0; i < 100; ++i) ASSERT_NE(arena.allocate(100), nullptr);
  // 100 requests of 100 bytes come to 10000 bytes, more than five 1024-byte chunks hold.
  EXPECT_GT(arena.chunk_count(), 5u);
  arena.release_all();
  EXPECT_EQ(arena.chunk_count(), 0u);
  EXPECT_EQ(arena.reserved(), 0u);
  EXPECT_EQ(arena.first_chunk(), nullptr);
  ASSERT_NE(arena.allocate(10), nullptr);
  EXPECT_EQ(arena.chunk_count(), 1u);
}

TEST(Allocator, RefusesWhatCannotBeAChunk) {
  Allocator arena;
  EXPECT_EQ(arena.allocate(std::numeric_limits<size_t>::max()), nullptr);
  // Neither size gets a chunk, and a refusal adds nothing to the chain.
  EXPECT_EQ(arena.allocate(std::numeric_limits<uint32_t>::max()), nullptr);
  EXPECT_EQ(arena.chunk_count(), 0u);
}

TEST(Allocator, LimitRefusesRequestsBeyondIt) {
  Allocator arena;
  // 2000 gets a chunk of its own (2000 reserved); another 1500 would bring the total to 3500, past
  // the limit.
  arena.set_limit(3100);
  EXPECT_NE(arena.allocate(2000), nullptr);
  EXPECT_EQ(arena.allocate(1500), nullptr);
  EXPECT_NE(arena.allocate(500), nullptr);  // a 1024-byte chunk still fits
  EXPECT_LE(arena.reserved(), 3100u);
}

// Nodes come in many small requests: the arena must not waste much of what
// it takes from the system, whatever the mix of sizes.
TEST(Allocator, ManySmallRequestsFillTheirChunks) {
  Allocator arena;
  size_t requested = 0;
  for (int i = 0; i < 20000; ++i) {
    // Every seventh request is 200 bytes and the rest are 32: 2858 × 200 + 17142 × 32 = 1120144
    // bytes requested, so reserved must stay under 1260162.
    const size_t n = i % 7 == 0 ? 200 : 32;
    ASSERT_NE(arena.allocate(n), nullptr);
    requested += n;
  }
  EXPECT_LT(arena.reserved(), requested + requested / 8);
}

}  // namespace
}  // namespace qz::common
