/*
 * Waits on two descriptors with poll: a signalfd for SIGINT and SIGTERM, and standard input.
 * take_stop_requests must run before open, because open builds the descriptor from the signal set
 * that call filled and blocked. Each call to wait reports one event, and a stop takes precedence
 * over input.
 */
#include "host_events.h"

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace qz::host {

struct Host_Events::State {
  sigset_t stop_signals;
  int signal_fd = -1;
  bool stdin_open = true;
};

Host_Events::Host_Events() : state_(new State) { sigemptyset(&state_->stop_signals); }

Host_Events::~Host_Events() {
  if (state_->signal_fd >= 0) close(state_->signal_fd);
}

void Host_Events::take_stop_requests() {
  // Signals are taken synchronously by the main thread; blocking them first
  // keeps them away from every thread the module starts.
  sigaddset(&state_->stop_signals, SIGINT);
  sigaddset(&state_->stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &state_->stop_signals, nullptr);
  signal(SIGPIPE, SIG_IGN);
}

bool Host_Events::open(std::string* error) {
  state_->signal_fd = signalfd(-1, &state_->stop_signals, SFD_CLOEXEC);
  if (state_->signal_fd < 0) {
    *error = std::string("signalfd: ") + std::strerror(errno);
    return false;
  }
  return true;
}

Host_Events::Event Host_Events::wait(int timeout_ms, std::string* input) {
  // After input closes, a descriptor of -1 makes poll ignore that slot; if open failed, signal_fd
  // is -1 and only input and the timeout remain.
  pollfd fds[2] = {{state_->signal_fd, POLLIN, 0}, {state_->stdin_open ? 0 : -1, POLLIN, 0}};
  const int ready = poll(fds, 2, timeout_ms);
  if (ready < 0 && errno != EINTR) return Event::failed;
  // An interrupted poll (EINTR) is reported as a timeout, so the caller simply waits again.
  if (ready <= 0) return Event::timeout;
  if (fds[0].revents & POLLIN) return Event::stop;  // SIGINT or SIGTERM
  if (fds[1].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) {
    char buffer[4096];
    const ssize_t n = read(0, buffer, sizeof buffer);
    // End of file (0) or a read error stops watching standard input for good.
    if (n <= 0) {
      state_->stdin_open = false;
      return Event::input_closed;
    }
    input->append(buffer, static_cast<size_t>(n));
    return Event::input;
  }
  return Event::timeout;
}

void Host_Events::finish() {}

}  // namespace qz::host
