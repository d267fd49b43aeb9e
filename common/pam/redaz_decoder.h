// Frames peer-to-peer packets at the front of a stream.
//
//   0 2 magic "QZ"   2 2 format   4 4 packet size S (formats other than UTCP)
//
// Fewer than 4 bytes (or 8, once the format is known not to be UTCP) wait;
// a wrong magic, an unknown format or S above 2097152 is refused; the packet
// is cut once all S bytes are there.
#pragma once

#include <cstdint>
#include <memory>

#include "common/module.h"
#include "common/packet.h"
#include "common/pam/decoder.h"
#include "common/singleton.h"

namespace qz::common::pam {

class Redaz_Decoder : public Decoder, public Module, public Singleton<Redaz_Decoder> {
 public:
  int32_t decode(const char* bytes, int32_t length, uint32_t flags,
                 std::shared_ptr<Packet>& out) override;
};

}  // namespace qz::common::pam
