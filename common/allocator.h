// The arena of one tagged tree: its nodes, children blocks and value bytes
// are carved from chunks, and the whole tree is dropped with one
// release_all(). Nothing is ever freed on its own.
//
// Chunk rule: a request is served from a chunk whose free space is strictly
// greater than the request (so a request of exactly the free space opens a new
// chunk); a new chunk holds max(chunk size, request) bytes, so a large request
// gets a chunk of its own.
//
// An arena belongs to one thread at a time; nothing is locked.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qz::common {

class Allocator {
 public:
  static constexpr uint32_t k_default_chunk_size = 1024;
  // Every result is aligned for a node or a pointer.
  static constexpr size_t k_alignment = 8;

  // One chunk: this header, then `capacity` bytes of data area at `data`.
  struct Chunk {
    static constexpr uint32_t k_owned = 1;  // allocated by the arena

    Chunk* next;
    uint32_t flags;
    uint32_t capacity;
    uint32_t used;
    char* data;
  };

  explicit Allocator(uint32_t chunk_size = k_default_chunk_size);
  // Releases every chunk: whatever was carved from the arena dies with it.
  ~Allocator();
  Allocator(const Allocator&) = delete;
  Allocator& operator=(const Allocator&) = delete;

  // n bytes, or null when memory runs out or n does not fit a chunk's 32-bit
  // capacity. The bytes live until release_all() or the arena's end.
  void* allocate(size_t n);
  // Frees every chunk and empties the chain.
  void release_all();

  // Refuses requests that would make reserved() exceed `bytes` (0: no
  // limit), for callers that bound what one tree may hold.
  void set_limit(size_t bytes) { limit_ = bytes; }
  size_t limit() const { return limit_; }

  uint32_t chunk_size() const { return chunk_size_; }
  // The chain, oldest chunk first.
  const Chunk* first_chunk() const { return first_; }
  size_t chunk_count() const { return chunk_count_; }
  // Sum of the chunks' capacities: what the arena holds from the system,
  // headers aside.
  size_t reserved() const { return reserved_; }

 private:
  // The chunks tried for a request. Only the few most recently opened chunks
  // with room are kept here: walking the whole chain on every request makes
  // a large tree quadratic to build, while older chunks are nearly full
  // anyway.
  static constexpr size_t k_open_chunks = 4;
  // A chunk with less room left than this is no longer tried.
  static constexpr uint32_t k_min_room = 16;

  Chunk* open_chunk(size_t n);
  void remember_open(Chunk* chunk);
  void forget_open(size_t index);

  uint32_t chunk_size_;
  Chunk* first_ = nullptr;
  Chunk* last_ = nullptr;
  Chunk* open_[k_open_chunks] = {};
  size_t open_count_ = 0;
  size_t chunk_count_ = 0;
  size_t reserved_ = 0;
  size_t limit_ = 0;
};

}  // namespace qz::common
