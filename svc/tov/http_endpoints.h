// The service's HTTP endpoints and its service query: what a decoded packet
// gets back. Every answer is built here, on the exchange it came through.
//
//   /crossdomain.xml   the policy document (200), the only answer of the
//                      policy port, which refuses everything else (403)
//   /kvd/shm           the shared block's status report (200); local only
//   /kvd/sm/command    ?op=&context= to the host, its reply (200); local only
//   /upnp/...          to the host, which answers by itself
//   anything else      a URL request to the host: its reply (200), its own
//                      answer (results above 100), or for a refused URL the
//                      box file, a redirect (302) to the URL (through a live
//                      proxy when there is one) or, for the player's media
//                      with no proxy, a refusal (403)
//   type-8 text packet the host's "service-find.xml" answer, as a text packet
//
// Safe from several pool threads at once: nothing here is locked, and the
// state it reads (the shared block, the media rule) is safe to share.
#pragma once

#include <cstdint>

#include "common/packet.h"
#include "common/pam/servant.h"
#include "svc/tov/exchange.h"
#include "svc/tov/media_url.h"

namespace qz::svc::tov {

class Peer_Block;

class Http_Endpoints {
 public:
  // `block` must outlive the endpoints.
  explicit Http_Endpoints(Peer_Block& block);

  // k_serve_taken when the packet was answered (or handed to the host);
  // k_serve_pass when it is neither an HTTP request nor a type-8 text packet,
  // is a text packet to the policy port, or is a box file the host failed to
  // send.
  common::pam::Serve_Result serve(Exchange& exchange, common::Packet& packet);

 private:
  // Negative: not answered. Otherwise answered, or the host's result.
  int32_t dispatch_endpoint(Exchange& exchange, common::Packet& packet);
  int32_t media_redirect(Exchange& exchange, common::Packet& packet);
  void service_query(Exchange& exchange, common::Packet& packet);

  Peer_Block& peer_;
  Media_Url_Test media_url_test_;
};

}  // namespace qz::svc::tov
