// Linux: the viewer binds a datagram endpoint in the abstract Unix namespace;
// each record is one datagram.
#include "common/platform/debug_viewer_link.h"

#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

#include "common/platform/debug_viewer.h"

namespace qz::common::platform {
namespace {

// A viewer that takes longer than this for one line loses the line instead
// of stalling the logging thread indefinitely.
constexpr long k_send_timeout_ms = 1000;

}  // namespace

Viewer_Link open_viewer_link(const std::string& endpoint) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Abstract namespace: a leading zero byte, then the name, no terminator.
  if (endpoint.empty() || endpoint.size() > sizeof(address.sun_path) - 1) return k_no_viewer_link;
  std::memcpy(address.sun_path + 1, endpoint.data(), endpoint.size());
  const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + endpoint.size());

  const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return k_no_viewer_link;
  // Connecting succeeds only while a viewer holds the name.
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
    ::close(fd);
    return k_no_viewer_link;
  }
  timeval timeout{};
  timeout.tv_sec = k_send_timeout_ms / 1000;
  timeout.tv_usec = (k_send_timeout_ms % 1000) * 1000;
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof(timeout));
  // Room for the largest record in one datagram.
  int buffer = static_cast<int>(2 * k_debug_viewer_limit);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof(buffer));
  return fd;
}

Viewer_Delivery deliver_to_viewer(Viewer_Link link, const std::vector<unsigned char>& record) {
  const int fd = static_cast<int>(link);
  for (;;) {
    const ssize_t put = ::send(fd, record.data(), record.size(), MSG_NOSIGNAL);
    if (put == static_cast<ssize_t>(record.size())) return Viewer_Delivery::delivered;
    if (put < 0 && errno == EINTR) continue;
    if (put < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOBUFS)) {
      return Viewer_Delivery::busy;
    }
    // The viewer's endpoint is gone (refused, not connected) or broken.
    return Viewer_Delivery::gone;
  }
}

void close_viewer_link(Viewer_Link link) { ::close(static_cast<int>(link)); }

}  // namespace qz::common::platform
