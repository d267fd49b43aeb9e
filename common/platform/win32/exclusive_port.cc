/*
 * Sets Winsock's exclusive-address option on a UDP socket, so no other socket can bind its address
 * and port.
 */
#include "common/platform/exclusive_port.h"

#include <winsock2.h>

namespace qz::common::platform {

void claim_port_exclusively(boost::asio::ip::udp::socket& socket) {
  socket.set_option(
      boost::asio::detail::socket_option::boolean<SOL_SOCKET, SO_EXCLUSIVEADDRUSE>(true));
}

}  // namespace qz::common::platform
