// The byte stream over a Memory_Block: the only Io of the system.
//
// Three forms:
//   Memory_Io(step)          writable, over a block of its own (nothing is
//                            allocated before the first write);
//   Memory_Io(bytes, length) read-only view of caller bytes, copying nothing;
//                            the bytes must outlive the stream;
//   Memory_Io(&block)        writable, into the caller's block, which it grows
//                            (an owned copy replaces a borrowed block once it
//                            is full); the block must outlive the stream. The
//                            position starts at 0 whatever the block holds.
//
// Storage grows in whole multiples of the grow step, so an encoder of a few
// kilobytes reallocates a handful of times at most.
#pragma once

#include <cstdint>

#include "common/io.h"
#include "common/memory_block.h"

namespace qz::common {

class Memory_Io : public Io {
 public:
  static constexpr uint16_t k_default_grow_step = 1024;

  explicit Memory_Io(uint16_t grow_step = k_default_grow_step);
  Memory_Io(const void* bytes, int32_t length);
  explicit Memory_Io(Memory_Block* block);
  // Releases the stream's own block; a caller's block is left alone.
  ~Memory_Io() override;

  int32_t read(void* buffer, int32_t count) override;
  int32_t write(const void* bytes, int32_t count) override;
  int64_t seek(int64_t offset, int32_t origin) override;
  int64_t tell() override;
  int64_t size() override;

  // Cuts the data at the position, after moving the position back to n when
  // it lies beyond. Reserves n bytes first (so a later rewrite of the first n
  // bytes cannot fail). False on a read-only stream or when that fails.
  virtual bool truncate(int32_t n);

  // The block in use: the caller's, or the stream's own.
  Memory_Block& block() { return *mb_; }
  const char* data() const { return mb_->start; }
  bool read_only() const { return read_only_; }
  uint16_t grow_step() const { return grow_step_; }

 private:
  // Makes the capacity at least n, rounded up to the grow step.
  bool reserve(int64_t n);

  uint16_t grow_step_;
  int32_t position_ = 0;
  bool read_only_ = false;
  Memory_Block* mb_;
  Memory_Block own_;
};

}  // namespace qz::common
