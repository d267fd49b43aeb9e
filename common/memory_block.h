// The byte buffer record that crosses the host boundary and holds every
// encoded packet. The host and the library both allocate and release these
// records, so storage always comes from malloc/free: a block allocated on one
// side may be released on the other.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace qz::common {

// Field order and widths are fixed: hosts read and write this record directly
// (four pointer-or-int words, then the ownership byte).
//
// Invariants: start <= end <= start + capacity; start == block. A block
// allocated here has its last byte (index capacity - 1) zeroed. A borrowed
// block (owned == false) is never freed or resized in place: growing it
// replaces it with an owned copy.
struct Memory_Block {
  char* block;
  int32_t capacity;
  char* start;
  char* end;
  bool owned;

  // Empty record, no allocation.
  void make_empty();
  // An owned block of n bytes with data length 0. Returns false (and leaves the
  // record empty) when n is not positive or memory is exhausted.
  bool allocate(int32_t n);
  // Borrow n bytes of caller memory; data length 0. The memory must outlive
  // the record's use of it.
  void wrap(void* memory, int32_t n);
  // Frees an owned block; a borrowed one is only forgotten. Leaves it empty.
  void release();
  // Replace the storage by an owned block of exactly n bytes (last byte
  // zeroed) holding the current data. n must hold the data; false otherwise
  // or when memory is exhausted, with the record unchanged.
  bool grow(int32_t n);
  // Add bytes after the data, growing as needed. False when the result would
  // not fit a 32-bit capacity or memory is exhausted; nothing is appended then.
  bool append(const void* bytes, size_t n);
  // Replace the data by these bytes (same growth rules as append).
  bool assign(const void* bytes, size_t n);
  void swap(Memory_Block& other) noexcept;

  int32_t size() const { return static_cast<int32_t>(end - start); }
  bool empty() const { return end == start; }
  int32_t room() const { return capacity - size(); }
};

// A borrowed record whose data is the `n` bytes at `bytes` (capacity `n`):
// how bytes the caller holds are handed to code that takes a record. The
// bytes must outlive the record's use of them, and nothing may write through
// it.
Memory_Block borrowed_block(const void* bytes, size_t n);

// The record's data; empty for an empty record. The data must not run
// backwards (end before start).
std::string_view data_view(const Memory_Block& block);

// A Memory_Block that releases itself; for code that owns a block on the stack.
class Scoped_Memory_Block {
 public:
  Scoped_Memory_Block() { mb_.make_empty(); }
  ~Scoped_Memory_Block() { mb_.release(); }
  Scoped_Memory_Block(const Scoped_Memory_Block&) = delete;
  Scoped_Memory_Block& operator=(const Scoped_Memory_Block&) = delete;

  Memory_Block* get() { return &mb_; }
  Memory_Block* operator->() { return &mb_; }
  Memory_Block& operator*() { return mb_; }

 private:
  Memory_Block mb_;
};

}  // namespace qz::common
