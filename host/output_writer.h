// Standard output of tov-host, written by one thread of its own so that no
// caller ever waits for whoever reads it.
//
// Message lines (the module's calls, from its pool threads) are dropped
// while the queue is full; the next line written after that says how many
// were lost: "host: dropped <n> message lines". Answers to control lines are
// never dropped: the control loop stops reading commands while the queue is
// full (answers_paused()), so they cannot pile up either.
//
// Message lines come in floods (a few per connection under load): the thread
// is woken only by the first line after it went idle, and gathers for up to
// k_gather_ms before writing, so that a flood costs a few hundred writes and
// wake-ups a second rather than one per line. Answers go out at once.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

namespace qz::host {

class Output_Writer {
 public:
  static constexpr int k_gather_ms = 5;

  // Writes to `fd`; `bound` is the number of bytes the queue may hold.
  Output_Writer(int fd, size_t bound);
  ~Output_Writer();
  Output_Writer(const Output_Writer&) = delete;
  Output_Writer& operator=(const Output_Writer&) = delete;

  // Queues one line (without its line feed); false when it was dropped.
  bool post_message(std::string line);
  void post_answer(const std::string& line);
  // The queue is full: stop taking commands until it drains.
  bool answers_paused() const;
  uint64_t dropped() const;

  // Waits up to `limit_ms` for the queue to drain, then stops the thread.
  // A thread stuck on an output nobody reads is left behind (it dies with
  // the process); false then.
  bool finish(int limit_ms);

 private:
  void run();
  bool write_all(const std::string& text);

  const int fd_;
  const size_t bound_;
  mutable std::mutex lock_;
  std::condition_variable changed_;
  std::deque<std::string> lines_;
  size_t bytes_ = 0;
  uint64_t dropped_ = 0;
  uint64_t dropped_told_ = 0;
  bool writing_ = false;
  bool stop_ = false;
  // The thread waits for a first line: the next post wakes it.
  bool idle_ = false;
  // An answer waits: no gathering.
  bool urgent_ = false;
  std::thread thread_;
};

}  // namespace qz::host
