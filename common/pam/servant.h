// A receiver of decoded packets.
#pragma once

#include <cstdint>
#include <memory>

#include "common/nal/handler_base.h"
#include "common/nal/inet_addr.h"
#include "common/packet.h"

namespace qz::common::pam {

// What a servant did with a packet.
enum Serve_Result : int32_t {
  k_serve_failed = -1,  // failure: the protocol module reports k_data_failed
  k_serve_taken = 0,    // taken: later servants do not see it
  k_serve_pass = 1,     // not taken: the next servant sees it
  k_serve_stop = 2,     // taken, and the connection stops reading (k_data_stop)
};

class Servant {
 public:
  virtual ~Servant() = default;
  // A Serve_Result.
  virtual int32_t serve(const std::shared_ptr<nal::Handler_Base>& connection,
                        const std::shared_ptr<Packet>& packet, const nal::Inet_Addr& peer) = 0;
};

}  // namespace qz::common::pam
