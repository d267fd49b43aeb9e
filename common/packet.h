// Base of every packet that the decoders produce and the connections send:
// HTTP messages and the peer-to-peer packet family.
//
// Packets are held through std::shared_ptr<Packet> from the decoder to the
// servants and in write queues; protocol() tells a holder which family to
// downcast to.
#pragma once

#include <cstdint>
#include <string>

#include "common/memory_block.h"

namespace qz::common {

enum Packet_Protocol : int32_t {
  k_protocol_http = 1,
  k_protocol_redaz = 2,
};

class Packet {
 public:
  static constexpr int32_t k_default_priority = 127;

  Packet(const Packet&) = delete;
  Packet& operator=(const Packet&) = delete;

  // Encodes the packet into `out`. Returns the encoded length, or -1 (also
  // for a negative keep). What keep means beyond that is the family's.
  virtual int32_t to_mb(Memory_Block& out, int32_t keep) = 0;
  // Decodes from `length` bytes (followed by a zero byte, which text formats
  // may rely on as a terminator but never read as data). >= 0 on success, -1
  // on failure.
  virtual int32_t from_mb(const char* bytes, int32_t length, uint32_t flags) = 0;
  // Bytes this packet occupies on the wire, as decoded or last encoded.
  virtual int32_t size() = 0;
  // A dump for logs; `detail` is a flag for HTTP messages and a level for
  // the peer-to-peer family.
  virtual std::string to_string(int32_t detail) = 0;

  // Virtual although holders always create packets as their concrete class:
  // deleting through the base stays correct whoever holds the last reference.
  virtual ~Packet();

  int32_t protocol() const { return protocol_; }
  // The write queue reads the low byte as a signed 8-bit priority.
  int32_t priority() const { return priority_; }
  void set_priority(int32_t priority) { priority_ = priority; }

 protected:
  explicit Packet(int32_t protocol) : protocol_(protocol) {}

 private:
  int32_t protocol_;
  int32_t priority_ = k_default_priority;
};

}  // namespace qz::common
