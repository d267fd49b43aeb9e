/*
 * Waits with poll until a socket becomes writable (bounded by timeout_ms) or readable (with no
 * limit), ignoring the outcome, and shuts a socket down in both directions so a thread blocked on
 * it returns.
 */
#include "common/platform/socket_wait.h"

#include <poll.h>
#include <sys/socket.h>

namespace qz::common::platform {

void wait_writable(Socket_Handle socket, int timeout_ms) {
  pollfd waiting{socket, POLLOUT, 0};
  ::poll(&waiting, 1, timeout_ms);
}

void wait_readable(Socket_Handle socket) {
  pollfd readable{socket, POLLIN, 0};
  ::poll(&readable, 1, -1);
}

void wake_blocked(boost::asio::ip::tcp::acceptor& acceptor) {
  ::shutdown(acceptor.native_handle(), SHUT_RDWR);
}

void wake_blocked(boost::asio::ip::udp::socket& socket) {
  ::shutdown(socket.native_handle(), SHUT_RDWR);
}

}  // namespace qz::common::platform
