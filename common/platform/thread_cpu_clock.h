// CPU times of single threads, readable from any thread of the process.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <string>

namespace qz::common::platform {

// CPU time a thread has used, in microseconds. kernel + user is the thread's
// whole CPU time as its CPU clock measures it; the split between the two is
// as fine as the kernel's accounting (a scheduler tick).
struct Thread_Times {
  uint64_t kernel = 0;
  uint64_t user = 0;
};

// Names one thread for sampling. Capture it on the thread itself; sample it
// from anywhere. A thread's identity is only meaningful while the thread
// lives: the owner must stop sampling once the thread has ended (its kernel
// id may then be reused by a new thread).
class Thread_Cpu_Clock {
 public:
  Thread_Cpu_Clock() = default;

  static Thread_Cpu_Clock of_current_thread();

  // The thread's times; false when they cannot be read (the thread has ended,
  // or the clock was never captured).
  bool sample(Thread_Times& out) const;

  // Kernel thread id; 0 for a clock that was never captured.
  pid_t thread_id() const { return tid_; }
  // Text that names the thread uniquely among live threads.
  std::string id_text() const { return std::to_string(tid_); }

 private:
  pid_t tid_ = 0;
  clockid_t clock_ = 0;
  bool valid_ = false;
};

// Parses the user and system tick counts (fields 14 and 15) from the text
// of /proc/<pid>/task/<tid>/stat. False when the text is malformed.
bool parse_stat_ticks(const std::string& stat_text, uint64_t& user_ticks, uint64_t& system_ticks);

}  // namespace qz::common::platform
