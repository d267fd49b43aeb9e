#include "common/platform/debug_viewer.h"

#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace qz::common::platform {
namespace {

// A viewer that takes longer than this for one line loses the line instead
// of stalling the logging thread indefinitely.
constexpr long k_send_timeout_ms = 1000;

}  // namespace

Debug_Viewer::Debug_Viewer(std::string endpoint) : endpoint_(std::move(endpoint)) {}

Debug_Viewer::~Debug_Viewer() {
  std::lock_guard<std::mutex> hold(mutex_);
  forget();
}

Debug_Viewer& Debug_Viewer::process() {
  // Destroyed with the library (its socket closed), so that a host that
  // loads and unloads it leaks nothing; no destructor writes log lines.
  static Debug_Viewer channel(k_debug_viewer_endpoint);
  return channel;
}

void Debug_Viewer::use_endpoint(std::string endpoint) {
  std::lock_guard<std::mutex> hold(mutex_);
  forget();
  endpoint_ = std::move(endpoint);
  discovered_ = false;
}

void Debug_Viewer::forget() {
  if (socket_ >= 0) ::close(socket_);
  socket_ = -1;
}

void Debug_Viewer::discover() {
  discovered_ = true;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Abstract namespace: a leading zero byte, then the name, no terminator.
  if (endpoint_.empty() || endpoint_.size() > sizeof(address.sun_path) - 1) return;
  std::memcpy(address.sun_path + 1, endpoint_.data(), endpoint_.size());
  const auto length =
      static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + endpoint_.size());

  const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  // Connecting succeeds only while a viewer holds the name.
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
    ::close(fd);
    return;
  }
  timeval timeout{};
  timeout.tv_sec = k_send_timeout_ms / 1000;
  timeout.tv_usec = (k_send_timeout_ms % 1000) * 1000;
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof(timeout));
  // Room for the largest record in one datagram.
  int buffer = static_cast<int>(2 * k_debug_viewer_limit);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof(buffer));
  socket_ = fd;
}

int Debug_Viewer::send(int32_t level, std::string_view text) {
  std::lock_guard<std::mutex> hold(mutex_);
  if (!discovered_) discover();
  if (socket_ < 0) return k_viewer_absent;
  if (text.size() + k_debug_viewer_overhead >= k_debug_viewer_limit) return k_viewer_too_long;

  const std::vector<unsigned char> record = debug_viewer_record(level, text);
  for (;;) {
    const ssize_t put = ::send(socket_, record.data(), record.size(), MSG_NOSIGNAL);
    if (put == static_cast<ssize_t>(record.size())) return k_viewer_sent;
    if (put < 0 && errno == EINTR) continue;
    if (put < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOBUFS)) {
      return k_viewer_send_failed;  // busy, not gone
    }
    // The viewer's endpoint is gone (refused, not connected) or broken.
    forget();
    return k_viewer_send_failed;
  }
}

}  // namespace qz::common::platform
