// A stream decoder: recognises one protocol at the front of a connection's
// bytes and cuts one packet off. Decoders keep no state between calls: the
// caller presents the whole unconsumed prefix again with every call.
#pragma once

#include <cstdint>
#include <memory>

#include "common/packet.h"

namespace qz::common::pam {

// Results of decode.
enum Decode_Result : int32_t {
  k_decode_invalid = -1,  // not this protocol, or broken
  k_decode_more = 0,      // may be the start of such a packet: wait for more
  k_decode_packet = 1,    // one packet in `out`; its size() is the bytes it used
};

class Decoder {
 public:
  virtual ~Decoder() = default;
  // `bytes` holds `length` bytes followed by a zero byte.
  virtual int32_t decode(const char* bytes, int32_t length, uint32_t flags,
                         std::shared_ptr<Packet>& out) = 0;
};

}  // namespace qz::common::pam
