// What the service takes before any packet protocol sees the bytes: socket
// policy requests ("<policy-file-request/>" and its zero byte, answered with
// the policy document and the end of the exchange) and the adapter channel's
// messages (see adapter_message.h), which only a program on this machine
// may send and only the service port hears.
//
// Safe from several pool threads at once: it keeps nothing between calls.
#pragma once

#include <cstdint>

#include "svc/tov/exchange.h"

namespace qz::svc::tov {

class Peer_Block;

class Policy_Adapter_Channel {
 public:
  // `block` must outlive the channel.
  explicit Policy_Adapter_Channel(Peer_Block& block);

  // The protocol module's raw-data hook: the bytes consumed (one request or
  // message), or k_raw_wait for an adapter message not complete yet, or
  // k_raw_pass for bytes that are neither. `bytes` holds `length` bytes and
  // a zero byte after them.
  int32_t on_raw_data(Exchange& exchange, const char* bytes, int32_t length);

 private:
  Peer_Block& peer_;
};

}  // namespace qz::svc::tov
