/*
 * Implements the malloc-backed buffer record. allocate, wrap and release set a record up or tear
 * it down; grow moves the data into a fresh owned block; append and assign build on grow to add or
 * replace bytes. Every size is checked against the 32-bit capacity limit before any allocation,
 * and a borrowed block is only ever replaced, never freed.
 */
#include "common/memory_block.h"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <utility>

namespace qz::common {

namespace {

// Appends grow by at least half again, so a run of small appends stays linear.
int64_t next_capacity(int64_t current, int64_t needed) {
  // Growth by half again: from capacity 100, needing 120, the result is 150. From an empty record
  // needing 10, half of 0 adds nothing, so 10 is returned.
  int64_t grown = current + current / 2;
  return grown > needed ? grown : needed;
}

// Capacity is stored as int32_t, so sizes are compared against its maximum in 64-bit arithmetic
// before narrowing.
constexpr int64_t k_max_capacity = std::numeric_limits<int32_t>::max();

}  // namespace

void Memory_Block::make_empty() {
  block = nullptr;
  capacity = 0;
  start = nullptr;
  end = nullptr;
  owned = false;
}

bool Memory_Block::allocate(int32_t n) {
  make_empty();
  if (n <= 0) return false;
  char* memory = static_cast<char*>(std::malloc(static_cast<size_t>(n)));
  if (memory == nullptr) return false;
  // Zeroing the last byte keeps the record's invariant even before any data is written.
  memory[n - 1] = '\0';
  block = start = end = memory;
  capacity = n;
  owned = true;
  return true;
}

void Memory_Block::wrap(void* memory, int32_t n) {
  block = start = end = static_cast<char*>(memory);
  capacity = memory == nullptr ? 0 : n;
  owned = false;
}

void Memory_Block::release() {
  if (owned) std::free(block);
  make_empty();
}

bool Memory_Block::grow(int32_t n) {
  const int32_t length = size();
  if (n <= 0 || n < length) return false;
  char* memory = static_cast<char*>(std::malloc(static_cast<size_t>(n)));
  if (memory == nullptr) return false;
  memory[n - 1] = '\0';
  if (length > 0) std::memcpy(memory, start, static_cast<size_t>(length));
  // The old storage is released only after the data has been copied out of it. A borrowed block is
  // forgotten here, not freed.
  release();
  block = start = memory;
  end = memory + length;
  capacity = n;
  owned = true;
  return true;
}

bool Memory_Block::append(const void* bytes, size_t n) {
  if (n == 0) return true;
  const int64_t needed = static_cast<int64_t>(size()) + static_cast<int64_t>(n);
  if (static_cast<int64_t>(n) > k_max_capacity || needed > k_max_capacity) return false;
  if (needed > capacity) {
    // This only applies when the record owns its storage and the source pointer falls inside that
    // storage's capacity.
    if (owned && static_cast<const char*>(bytes) >= block &&
        static_cast<const char*>(bytes) < block + capacity) {
      // The source lives in the storage that growing frees: copy it first.
      Memory_Block copy;
      copy.make_empty();
      if (!copy.assign(bytes, n)) return false;
      const bool ok = append(copy.start, n);
      copy.release();
      return ok;
    }
    // A borrowed block is written in place while the bytes fit its capacity;
    // beyond that it is replaced by an owned copy, never resized.
    int64_t target = next_capacity(capacity, needed);
    // Capping lets an append whose need is near the limit still succeed with exactly the cap,
    // instead of failing on the half-again figure.
    if (target > k_max_capacity) target = k_max_capacity;
    if (!grow(static_cast<int32_t>(target))) return false;
  }
  // memmove rather than memcpy, because when capacity already suffices the source may overlap the
  // record's own storage.
  std::memmove(end, bytes, n);
  end += n;
  return true;
}

bool Memory_Block::assign(const void* bytes, size_t n) {
  if (n > static_cast<size_t>(k_max_capacity)) return false;
  if (n > static_cast<size_t>(capacity)) {
    Memory_Block fresh;
    // Building the new block in a separate record first keeps the current data intact if memory
    // runs out.
    if (!fresh.allocate(static_cast<int32_t>(n))) return false;
    std::memcpy(fresh.start, bytes, n);
    fresh.end = fresh.start + n;
    release();
    swap(fresh);
    return true;
  }
  if (n > 0) std::memmove(start, bytes, n);
  end = start + n;
  return true;
}

// The swap exchanges every field at once, ownership included.
void Memory_Block::swap(Memory_Block& other) noexcept { std::swap(*this, other); }

Memory_Block borrowed_block(const void* bytes, size_t n) {
  Memory_Block block;
  block.wrap(const_cast<void*>(bytes), static_cast<int32_t>(n));
  // Unlike wrap, the whole n bytes count as data.
  block.end = block.start + n;
  return block;
}

std::string_view data_view(const Memory_Block& block) {
  return block.start == nullptr ? std::string_view()
                                : std::string_view(block.start, static_cast<size_t>(block.size()));
}

}  // namespace qz::common
