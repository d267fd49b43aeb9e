/*
 * Measures one thread's CPU time from any thread of the process. of_current_thread runs on the
 * thread itself and captures its kernel thread id and its pthread CPU clock. sample can then run
 * anywhere: it reads that clock for the precise total and the thread's /proc stat file for the
 * kernel share. read_whole loads the stat text, and parse_stat_ticks walks its space-separated
 * fields with parse_number. sample returns false when the clock was never captured or either
 * source cannot be read.
 */
#include "common/platform/thread_cpu_clock.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace qz::common::platform {
namespace {

// Retries reads interrupted by a signal. Returns true only when reading reaches end of file; a
// failed open or read gives false.
bool read_whole(const std::string& path, std::string& out) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buffer[1024];
  out.clear();
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof(buffer));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      ::close(fd);
      return got == 0;
    }
    out.append(buffer, static_cast<size_t>(got));
  }
}

// Leaves `at` on the first non-digit. Returns false when no digit starts at `at`, so an empty
// field is rejected.
bool parse_number(const std::string& text, size_t& at, uint64_t& value) {
  if (at >= text.size() || text[at] < '0' || text[at] > '9') return false;
  value = 0;
  while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
    value = value * 10 + static_cast<uint64_t>(text[at] - '0');
    ++at;
  }
  return true;
}

}  // namespace

bool parse_stat_ticks(const std::string& stat_text, uint64_t& user_ticks, uint64_t& system_ticks) {
  // "tid (comm) state ppid ...": comm may hold spaces and parentheses, so
  // fields are counted from the last ')'. Field 3 (state) follows it.
  const size_t close = stat_text.rfind(')');
  if (close == std::string::npos) return false;
  size_t at = close + 1;
  // `field` is the number of the field the cursor is in; the cursor starts at the end of field 2
  // (comm). Each step crosses one space into the next field, so ") S 1" puts "S" in field 3.
  // Fields 14 and 15 are parsed and all others are skipped.
  int field = 2;
  uint64_t user = 0;
  uint64_t system = 0;
  while (field < 15) {
    if (at >= stat_text.size() || stat_text[at] != ' ') return false;
    ++at;
    ++field;
    if (field == 14 || field == 15) {
      if (!parse_number(stat_text, at, field == 14 ? user : system)) return false;
    } else {
      while (at < stat_text.size() && stat_text[at] != ' ') ++at;
    }
  }
  // The outputs are written only once both numbers have parsed.
  user_ticks = user;
  system_ticks = system;
  return true;
}

Thread_Cpu_Clock Thread_Cpu_Clock::of_current_thread() {
  Thread_Cpu_Clock clock;
  // The kernel id names the thread's /proc task directory, which sample reads.
  clock.tid_ = static_cast<pid_t>(::syscall(SYS_gettid));
  clock.valid_ = ::pthread_getcpuclockid(::pthread_self(), &clock.clock_) == 0;
  return clock;
}

bool Thread_Cpu_Clock::sample(Thread_Times& out) const {
  if (!valid_) return false;
  timespec now{};
  if (::clock_gettime(clock_, &now) != 0) return false;
  // Converts to microseconds, e.g. 2 s and 500000 ns give 2000500.
  const uint64_t total =
      static_cast<uint64_t>(now.tv_sec) * 1000000u + static_cast<uint64_t>(now.tv_nsec) / 1000u;

  // The CPU clock gives the precise sum; the kernel's per-thread accounting
  // says how much of it was spent in the kernel.
  std::string stat;
  uint64_t user_ticks = 0;
  uint64_t system_ticks = 0;
  const std::string path = "/proc/self/task/" + std::to_string(tid_) + "/stat";
  if (!read_whole(path, stat) || !parse_stat_ticks(stat, user_ticks, system_ticks)) return false;
  // With 100 ticks per second, 37 system ticks become 370000 microseconds.
  static const long ticks_per_second = ::sysconf(_SC_CLK_TCK);
  uint64_t kernel = 0;
  if (ticks_per_second > 0)
    kernel = system_ticks * 1000000u / static_cast<uint64_t>(ticks_per_second);
  // Tick accounting is coarser than the CPU clock, so the kernel share can exceed the total.
  // Clamping keeps user at 0 instead of wrapping below zero.
  if (kernel > total) kernel = total;
  out.kernel = kernel;
  out.user = total - kernel;
  return true;
}

}  // namespace qz::common::platform
