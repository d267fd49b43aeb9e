// A receiver of decoded packets.
#pragma once

#include <cstdint>
#include <memory>

#include "common/nal/handler_base.h"
#include "common/nal/inet_addr.h"
#include "common/packet.h"

namespace qz::common::pam {

class Servant {
 public:
  virtual ~Servant() = default;
  // 1: let the next servant see the packet; 0: stop delivery; 2: stop and
  // report 2; -1: failure.
  virtual int32_t serve(const std::shared_ptr<nal::Handler_Base>& connection,
                        const std::shared_ptr<Packet>& packet, const nal::Inet_Addr& peer) = 0;
};

}  // namespace qz::common::pam
