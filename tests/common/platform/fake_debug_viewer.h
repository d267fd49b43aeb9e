// A stand-in for the debug viewer: binds a datagram endpoint in the abstract
// namespace under a name unique to this process and call, and hands back the
// records it receives. Tests point a channel at name().
#pragma once

#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace qz::test {

class Fake_Debug_Viewer {
 public:
  Fake_Debug_Viewer() : Fake_Debug_Viewer(unique_name()) {}
  explicit Fake_Debug_Viewer(std::string name) : name_(std::move(name)) {
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path + 1, name_.data(), name_.size());
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name_.size());
    bound_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) == 0;
    // Only bounds a failing test; a passing one never waits this long.
    timeval timeout{};
    timeout.tv_sec = 30;
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
  }
  ~Fake_Debug_Viewer() { close(); }
  Fake_Debug_Viewer(const Fake_Debug_Viewer&) = delete;
  Fake_Debug_Viewer& operator=(const Fake_Debug_Viewer&) = delete;

  static std::string unique_name() {
    static std::atomic<int> counter{0};
    return "zef-test-viewer-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
  }

  const std::string& name() const { return name_; }
  bool bound() const { return bound_; }

  // The next record; empty after the failure bound or once closed.
  std::vector<unsigned char> receive() {
    std::vector<unsigned char> record(128 * 1024);
    const ssize_t got = ::recv(fd_, record.data(), record.size(), 0);
    record.resize(got > 0 ? static_cast<size_t>(got) : 0);
    return record;
  }

  // Whether a record is waiting right now (sends are synchronous, so one
  // that was sent has arrived).
  bool pending() {
    unsigned char byte;
    return ::recv(fd_, &byte, 1, MSG_PEEK | MSG_DONTWAIT) >= 0;
  }

  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  std::string name_;
  int fd_ = -1;
  bool bound_ = false;
};

}  // namespace qz::test
