// One request's connection as the HTTP endpoints and the policy/adapter
// channel see it: who sent the request, how the answer goes out, how the
// exchange ends and how the host hears of it. The service binds it to a live
// connection for the length of one call; tests record what passes through
// it, with no socket.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "common/nal/inet_addr.h"
#include "common/packet.h"

namespace qz::svc::tov {

class Exchange {
 public:
  virtual ~Exchange() = default;

  // The request's sender.
  virtual const common::nal::Inet_Addr& peer() const = 0;
  // The command channel, the status report and the adapter channel are for
  // programs on this machine only, although every listener is on all
  // interfaces.
  bool local_peer() const { return peer().address().is_loopback(); }
  // Accepted by the policy listener, which answers policies only.
  virtual bool policy_only() = 0;

  // Writes answer bytes without waiting (what the socket does not take yet
  // waits, in order); false when they did not go out.
  virtual bool send(std::string_view bytes) = 0;
  // Sends an answer packet, queued behind whatever waits already.
  virtual void send(const std::shared_ptr<common::Packet>& answer) = 0;
  // Ends the exchange once the answer has gone out (it may still be waiting
  // for a slow reader). A datagram exchange ends without a close: the
  // datagram endpoint serves every sender through one socket.
  virtual void end() = 0;
  // A registered adapter stays connected while quiet (on TCP; a datagram
  // endpoint is never closed for quiet anyway).
  virtual void keep_open_while_quiet() = 0;

  // A message to the host about this connection, with the connection as its
  // handle; the host's result, or -1 without a host.
  virtual int32_t call_host(const char* name, void* data, void* out, intptr_t arg) = 0;
};

}  // namespace qz::svc::tov
