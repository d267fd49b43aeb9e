#include "common/platform/debugger_output.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace qz::common::platform {

int tracer_pid(std::string_view status_text) {
  constexpr std::string_view k_key = "TracerPid:";
  size_t at = 0;
  while (at < status_text.size()) {
    size_t end = status_text.find('\n', at);
    if (end == std::string_view::npos) end = status_text.size();
    const std::string_view line = status_text.substr(at, end - at);
    if (line.substr(0, k_key.size()) == k_key) {
      int pid = 0;
      for (char c : line.substr(k_key.size())) {
        if (c == ' ' || c == '\t') {
          if (pid != 0) break;
          continue;
        }
        if (c < '0' || c > '9') return 0;
        if (pid > 100000000) return 0;  // not a pid; refuse rather than overflow
        pid = pid * 10 + (c - '0');
      }
      return pid;
    }
    at = end + 1;
  }
  return 0;
}

bool debugger_attached() {
  // Plain system calls: this runs on logging paths of any thread and must not
  // allocate or touch stdio state shared with the caller.
  const int fd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buffer[4096];
  size_t used = 0;
  for (;;) {
    const ssize_t got = ::read(fd, buffer + used, sizeof(buffer) - used);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    used += static_cast<size_t>(got);
    if (used == sizeof(buffer)) break;
  }
  ::close(fd);
  return tracer_pid(std::string_view(buffer, used)) != 0;
}

void debugger_output(std::string_view line) {
  if (line.empty() || !debugger_attached()) return;
  const char* at = line.data();
  size_t left = line.size();
  while (left > 0) {
    const ssize_t put = ::write(STDERR_FILENO, at, left);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return;  // nobody can be told; the line is dropped
    at += put;
    left -= static_cast<size_t>(put);
  }
}

}  // namespace qz::common::platform
