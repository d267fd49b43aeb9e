/*
 * Implements Memory_Io as a position over the Memory_Block that mb_ points at: either the stream's
 * own record or a caller's. Writes call reserve, which rounds the needed capacity up to the grow
 * step and calls Memory_Block::grow. Reads, seek and truncate only move the position, and the
 * block's end, within the storage already present.
 */
#include "common/memory_io.h"

#include <cstring>
#include <limits>

namespace qz::common {

namespace {
constexpr int64_t k_max_capacity = std::numeric_limits<int32_t>::max();
}  // namespace

Memory_Io::Memory_Io(uint16_t grow_step) : grow_step_(grow_step), mb_(&own_) { own_.make_empty(); }

Memory_Io::Memory_Io(const void* bytes, int32_t length)
    : grow_step_(k_default_grow_step), read_only_(true), mb_(&own_) {
  own_.make_empty();
  if (bytes != nullptr && length > 0) {
    own_ = borrowed_block(bytes, static_cast<size_t>(length));
  }
}

Memory_Io::Memory_Io(Memory_Block* block) : grow_step_(k_default_grow_step), mb_(&own_) {
  own_.make_empty();
  if (block != nullptr) mb_ = block;
}

Memory_Io::~Memory_Io() { own_.release(); }

bool Memory_Io::reserve(int64_t n) {
  if (mb_->capacity >= n) return true;
  // With the default step of 1024, a request for 1500 bytes becomes 2048. A step of 0 takes the
  // request exactly.
  if (grow_step_ != 0) n = (n + grow_step_ - 1) / grow_step_ * grow_step_;
  if (n > k_max_capacity) return false;
  // grow() copies the data and frees the old block only if it was owned.
  return mb_->grow(static_cast<int32_t>(n)) && mb_->capacity >= n;
}

int32_t Memory_Io::read(void* buffer, int32_t count) {
  if (mb_->block == nullptr) return -1;
  const int32_t length = mb_->size();
  // A position past the data, or a non-positive count, reads nothing. Only a record with no
  // storage at all gives -1.
  if (length < position_ || count <= 0) return 0;
  const int32_t n = count < length - position_ ? count : length - position_;
  if (n > 0) std::memcpy(buffer, mb_->start + position_, static_cast<size_t>(n));
  position_ += n;
  return n;
}

int32_t Memory_Io::write(const void* bytes, int32_t count) {
  if (read_only_ || count < 0) return -1;
  if (count == 0) return 0;
  const int64_t end = static_cast<int64_t>(position_) + count;
  if (mb_->capacity < end && !reserve(end)) return -1;
  std::memcpy(mb_->start + position_, bytes, static_cast<size_t>(count));
  position_ = static_cast<int32_t>(end);
  // A write inside the data overwrites it without shortening it. Only a write past the end moves
  // end forward.
  if (position_ > mb_->size()) mb_->end = mb_->start + position_;
  return count;
}

int64_t Memory_Io::seek(int64_t offset, int32_t origin) {
  // Only the low 32 bits of the offset count.
  const int64_t low = static_cast<int32_t>(static_cast<uint32_t>(offset & 0xFFFFFFFF));
  const int64_t length = mb_->size();
  int64_t target;
  switch (origin) {
    // Origin 1 counts from the end of the data, 2 from the current position, and any other value
    // from the start. For example, length 10, position 4, origin 2 and offset -3 give position 1.
    case 1:
      target = length + low;
      break;
    case 2:
      target = position_ + low;
      break;
    default:
      target = low;
      break;
  }
  // Before the start is outside the contract; stopping at 0 keeps a careless
  // caller from reading or writing in front of the block.
  if (target < 0) target = 0;
  // The position never passes the end of the data, so seeking cannot lengthen the stream; only a
  // write can.
  if (target >= length) target = length;
  position_ = static_cast<int32_t>(target);
  return position_;
}

int64_t Memory_Io::tell() { return position_; }

int64_t Memory_Io::size() { return mb_->size(); }

bool Memory_Io::truncate(int32_t n) {
  if (read_only_ || !reserve(n < 0 ? 0 : n)) return false;
  // A position before n stays where it is, and the data is cut there rather than at n.
  if (n < position_) position_ = n < 0 ? 0 : n;
  mb_->end = mb_->start + position_;
  return true;
}

}  // namespace qz::common
