#include "host_events.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

namespace qz::host {
namespace {

// The console close event ends the process once its handler returns (and
// after about five seconds in any case), with an exit code of the system's
// choosing. The handler waits this long for the host to finish, then this
// long again without returning, so that the host's own return ends the
// process with the host's exit code.
constexpr DWORD k_close_wait_ms = 4000;
constexpr DWORD k_close_exit_grace_ms = 500;

}  // namespace

struct Host_Events::State {
  std::mutex mutex;
  std::condition_variable changed;
  bool stop = false;
  bool stdin_open = true;
  bool stdin_watched = false;
  std::string input;
  HANDLE finished = nullptr;  // manual-reset event, set by finish()
};

namespace {

// The control handler runs on a thread of its own; it reaches the one
// Host_Events of the process through this.
Host_Events::State* g_state = nullptr;

BOOL WINAPI on_console_event(DWORD event) {
  Host_Events::State* state = g_state;
  if (state == nullptr) return FALSE;
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT: {
      {
        std::lock_guard<std::mutex> lock(state->mutex);
        state->stop = true;
      }
      state->changed.notify_all();
      if (event == CTRL_CLOSE_EVENT &&
          ::WaitForSingleObject(state->finished, k_close_wait_ms) == WAIT_OBJECT_0) {
        ::Sleep(k_close_exit_grace_ms);
      }
      return TRUE;
    }
    default:
      return FALSE;
  }
}

void read_input(Host_Events::State* state, HANDLE input) {
  char buffer[4096];
  for (;;) {
    DWORD got = 0;
    const BOOL ok = ::ReadFile(input, buffer, sizeof buffer, &got, nullptr);
    std::lock_guard<std::mutex> lock(state->mutex);
    if (!ok || got == 0) {
      state->stdin_open = false;
      state->changed.notify_all();
      return;
    }
    // A console ends its lines with CR LF; the commands are read by LF.
    for (DWORD i = 0; i < got; ++i) {
      if (buffer[i] != '\r') state->input.push_back(buffer[i]);
    }
    state->changed.notify_all();
  }
}

}  // namespace

Host_Events::Host_Events() : state_(new State) {
  state_->finished = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
}

Host_Events::~Host_Events() {
  finish();
  ::SetConsoleCtrlHandler(&on_console_event, FALSE);
  // The reader thread may still be blocked in ReadFile; it owns nothing but
  // the state, which is therefore left to the process's end.
  if (state_->stdin_watched) {
    state_.release();
  } else {
    g_state = nullptr;
    if (state_->finished != nullptr) ::CloseHandle(state_->finished);
  }
}

void Host_Events::take_stop_requests() {
  g_state = state_.get();
  ::SetConsoleCtrlHandler(&on_console_event, TRUE);
  // Lines go out as the program writes them, "\n" and all, as on Linux.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
}

bool Host_Events::open(std::string* error) {
  HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
  if (input == nullptr || input == INVALID_HANDLE_VALUE) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->stdin_open = false;
    return true;
  }
  try {
    std::thread(read_input, state_.get(), input).detach();
    state_->stdin_watched = true;
  } catch (...) {
    *error = "cannot start the input thread";
    return false;
  }
  return true;
}

Host_Events::Event Host_Events::wait(int timeout_ms, bool take_input, std::string* input) {
  std::unique_lock<std::mutex> lock(state_->mutex);
  bool reported_closed = !state_->stdin_watched;
  // Input not taken stays in the state, and so does the news of its end.
  const auto ready = [&] {
    return state_->stop ||
           (take_input && (!state_->input.empty() || (!state_->stdin_open && !reported_closed)));
  };
  if (!state_->changed.wait_for(lock, std::chrono::milliseconds(timeout_ms), ready)) {
    return Event::timeout;
  }
  if (state_->stop) return Event::stop;
  if (!take_input) return Event::timeout;
  if (!state_->input.empty()) {
    input->append(state_->input);
    state_->input.clear();
    return Event::input;
  }
  state_->stdin_watched = state_->stdin_open;
  return Event::input_closed;
}

void Host_Events::finish() {
  if (state_ && state_->finished != nullptr) ::SetEvent(state_->finished);
}

}  // namespace qz::host
