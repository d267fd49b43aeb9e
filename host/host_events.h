// What the host's main loop waits for: a request to stop, control input, or
// the time of the next pulse.
//
// Linux: SIGINT and SIGTERM, taken synchronously (blocked in every thread,
// read from a signal descriptor), and standard input. Windows: Ctrl-C,
// Ctrl-Break and the console's close event, through a console control
// handler, and standard input read by a thread of its own (a console or
// pipe cannot be waited on together with an event). The close event lets
// the process live only until its handler returns, so the handler waits for
// finish() (or a few seconds) before it does.
#pragma once

#include <memory>
#include <string>

namespace qz::host {

class Host_Events {
 public:
  enum class Event { timeout, stop, input, input_closed, failed };

  Host_Events();
  ~Host_Events();
  Host_Events(const Host_Events&) = delete;
  Host_Events& operator=(const Host_Events&) = delete;

  // Takes the stop requests from their default handling. Call before the
  // module starts threads, so that none of them takes a signal. Also makes
  // standard output write lines as they are given (no CR added on Windows).
  void take_stop_requests();
  // Starts watching standard input and stop requests; false with *error set
  // when they cannot be watched (the loop then waits for the pulse only).
  bool open(std::string* error);
  // Waits at most `timeout_ms` milliseconds. For input, the bytes read are
  // appended to *input; with `take_input` false, input waits where it is
  // (stop requests do not). After input_closed, input is no longer watched.
  Event wait(int timeout_ms, bool take_input, std::string* input);
  // The host is about to return from main: a pending console close may end
  // the process.
  void finish();

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace qz::host
