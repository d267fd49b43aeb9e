#include "common/platform/socket_wait.h"

#include <winsock2.h>

namespace qz::common::platform {
namespace {

template <class Object>
void close_underneath(Object& object) {
  // Taking the socket from the I/O service detaches it from the completion
  // port; the object then no longer owns it, so its later close is a no-op
  // and cannot close a handle number reused by then.
  boost::system::error_code error;
  typename Object::native_handle_type handle = object.release(error);
  if (!error) {
    ::closesocket(handle);
    return;
  }
  // Systems without that detach: close underneath the object. Its own close
  // then fails on the stale handle, which is harmless unless the number was
  // reused in between; the window is the few instructions to that close.
  ::closesocket(object.native_handle());
}

}  // namespace

void wait_writable(Socket_Handle socket, int timeout_ms) {
  WSAPOLLFD waiting{socket, POLLOUT, 0};
  ::WSAPoll(&waiting, 1, timeout_ms);
}

void wait_readable(Socket_Handle socket) {
  // A close from another thread need not end a poll here: the caller looks
  // at its socket again after each slice.
  WSAPOLLFD readable{socket, POLLIN, 0};
  ::WSAPoll(&readable, 1, k_socket_wait_slice_ms);
}

void wake_blocked(boost::asio::ip::tcp::acceptor& acceptor) { close_underneath(acceptor); }

void wake_blocked(boost::asio::ip::udp::socket& socket) { close_underneath(socket); }

}  // namespace qz::common::platform
