// Keeping a bound UDP port to this socket alone: no other socket, of this
// program or of another user's, may bind the same port and be handed the
// service's datagrams.
//
// Linux shares a port only with sockets that all ask for SO_REUSEADDR, which
// the service never does, so nothing is needed. Windows lets a later socket
// asking for SO_REUSEADDR take the port over unless the first one claimed it
// with SO_EXCLUSIVEADDRUSE before binding.
#pragma once

#include <boost/asio/ip/udp.hpp>

namespace qz::common::platform {

// Call on the open socket, before it is bound.
void claim_port_exclusively(boost::asio::ip::udp::socket& socket);

}  // namespace qz::common::platform
