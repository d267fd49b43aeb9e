// Waiting on a socket outside the I/O service, and waking a thread blocked
// in a synchronous accept or receive so that its socket can be closed.
//
// Linux: close() does not wake a thread blocked in accept() or recvfrom(),
// shutdown() does. Windows (and Wine): shutdown() does not, closing the
// socket does; the socket is then taken from the I/O service first, so that
// its later close does not close a handle that may already name another
// object.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>

namespace qz::common::platform {

// A socket as the system names it: a descriptor (Linux) or a SOCKET
// (Windows). An I/O object's native_handle() converts to it.
using Socket_Handle = boost::asio::detail::socket_type;

// Waits until `socket` can take more bytes, at most `timeout_ms`
// milliseconds. Returns early when the socket is closed meanwhile.
void wait_writable(Socket_Handle socket, int timeout_ms);
// Waits until `socket` has something to read, or it was woken or closed.
// Where a close may not end the wait at once, the wait is cut into slices
// of at most k_socket_wait_slice_ms and returns after one.
void wait_readable(Socket_Handle socket);
inline constexpr int k_socket_wait_slice_ms = 100;

// Wakes a thread blocked in accept on `acceptor` or in a receive or wait on
// `socket`. The caller closes the object afterwards as usual (on Windows it
// is already closed then).
void wake_blocked(boost::asio::ip::tcp::acceptor& acceptor);
void wake_blocked(boost::asio::ip::udp::socket& socket);

}  // namespace qz::common::platform
