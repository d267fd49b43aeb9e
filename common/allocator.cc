#include "common/allocator.h"

#include <cstdlib>
#include <limits>
#include <new>

namespace qz::common {

namespace {

constexpr size_t align_up(size_t n, size_t alignment) {
  return (n + alignment - 1) / alignment * alignment;
}

// The data area starts right after the header, aligned like every result.
constexpr size_t k_header_size = align_up(sizeof(Allocator::Chunk), Allocator::k_alignment);

}  // namespace

Allocator::Allocator(uint32_t chunk_size)
    : chunk_size_(chunk_size == 0 ? k_default_chunk_size : chunk_size) {}

Allocator::~Allocator() { release_all(); }

void* Allocator::allocate(size_t n) {
  for (size_t i = 0; i < open_count_; ++i) {
    Chunk* chunk = open_[i];
    // Padding to the alignment belongs to the request that needs it, so the
    // free space seen by a request starts at the aligned position.
    const size_t start = align_up(chunk->used, k_alignment);
    if (start >= chunk->capacity || chunk->capacity - start <= n) continue;
    chunk->used = static_cast<uint32_t>(start + n);
    if (chunk->capacity - chunk->used < k_min_room) forget_open(i);
    return chunk->data + start;
  }
  Chunk* chunk = open_chunk(n);
  return chunk == nullptr ? nullptr : chunk->data;
}

Allocator::Chunk* Allocator::open_chunk(size_t n) {
  const size_t capacity = n > chunk_size_ ? n : chunk_size_;
  if (capacity > std::numeric_limits<uint32_t>::max() - k_header_size) return nullptr;
  if (limit_ != 0 && (capacity > limit_ || reserved_ > limit_ - capacity)) return nullptr;
  void* memory = std::malloc(k_header_size + capacity);
  if (memory == nullptr) return nullptr;
  Chunk* chunk = new (memory) Chunk;
  chunk->next = nullptr;
  chunk->flags = Chunk::k_owned;
  chunk->capacity = static_cast<uint32_t>(capacity);
  chunk->used = static_cast<uint32_t>(n);
  chunk->data = static_cast<char*>(memory) + k_header_size;
  if (last_ == nullptr) {
    first_ = chunk;
  } else {
    last_->next = chunk;
  }
  last_ = chunk;
  ++chunk_count_;
  reserved_ += capacity;
  if (capacity - n >= k_min_room) remember_open(chunk);
  return chunk;
}

void Allocator::remember_open(Chunk* chunk) {
  if (open_count_ == k_open_chunks) {
    // Give up the chunk with the least room left.
    size_t fullest = 0;
    for (size_t i = 1; i < open_count_; ++i) {
      if (open_[i]->capacity - open_[i]->used < open_[fullest]->capacity - open_[fullest]->used) {
        fullest = i;
      }
    }
    forget_open(fullest);
  }
  open_[open_count_++] = chunk;
}

void Allocator::forget_open(size_t index) {
  // Keep the order: requests try older chunks first, as a walk of the chain
  // would.
  for (size_t i = index + 1; i < open_count_; ++i) open_[i - 1] = open_[i];
  open_[--open_count_] = nullptr;
}

void Allocator::release_all() {
  for (Chunk* chunk = first_; chunk != nullptr;) {
    Chunk* next = chunk->next;
    if ((chunk->flags & Chunk::k_owned) != 0) std::free(chunk);
    chunk = next;
  }
  first_ = last_ = nullptr;
  for (Chunk*& open : open_) open = nullptr;
  open_count_ = 0;
  chunk_count_ = 0;
  reserved_ = 0;
}

}  // namespace qz::common
