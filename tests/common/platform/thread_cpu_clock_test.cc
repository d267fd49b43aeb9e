/*
 * Tests Thread_Cpu_Clock, which captures a thread's id and reads its user and kernel CPU time. It
 * also tests parse_stat_ticks, which takes the user and system tick counts from a stat line. A
 * clock captured inside one thread is sampled from another thread. Its total must never shrink,
 * and sampling fails once that thread has ended or when nothing was captured.
 */
#include "common/platform/thread_cpu_clock.h"

#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace qz::common::platform {
namespace {

TEST(Thread_Cpu_Clock, ParsesUserAndSystemTicks) {
  // The ticks are the 12th and 13th numbers after the closing parenthesis; the parser uses the
  // last one, so a name containing ") " does not shift them.
  static const struct {
    const char* stat;
    bool ok;
    uint64_t user;
    uint64_t system;
  } k_cases[] = {
      {"7 (worker) S 1 7 7 0 -1 4194560 100 0 0 0 12 34 0 0 20 0 1 0 5", true, 12, 34},
      // The command name may hold spaces and parentheses.
      {"7 (a b) c) ) R 1 7 7 0 -1 4194560 100 0 0 0 5 6 0 0 20 0 1 0 5", true, 5, 6},
      {"7 (x) S 1 7 7 0 -1 4194560 100 0 0 0 12", false, 0, 0},
      {"7 (x) S 1 7 7 0 -1 4194560 100 0 0 0 ab 34 0", false, 0, 0},
      {"no parenthesis 1 2 3", false, 0, 0},
      {"", false, 0, 0},
  };
  for (const auto& c : k_cases) {
    // Preset to 99 so that a parse that never writes its outputs would show up.
    uint64_t user = 99;
    uint64_t system = 99;
    EXPECT_EQ(parse_stat_ticks(c.stat, user, system), c.ok) << c.stat;
    if (c.ok) {
      EXPECT_EQ(user, c.user) << c.stat;
      EXPECT_EQ(system, c.system) << c.stat;
    }
  }
}

TEST(Thread_Cpu_Clock, SamplesAnotherLiveThreadAndFailsOnceItHasEnded) {
  std::mutex mutex;
  std::condition_variable changed;
  Thread_Cpu_Clock clock;
  bool captured = false;
  std::atomic<bool> stop{false};
  pid_t tid = 0;
  // The spinner captures its own clock and id under the mutex, then burns CPU until stopped;
  // volatile keeps the loop from being optimized away.
  std::thread spinner([&] {
    {
      std::lock_guard<std::mutex> hold(mutex);
      clock = Thread_Cpu_Clock::of_current_thread();
      tid = static_cast<pid_t>(::syscall(SYS_gettid));
      captured = true;
    }
    changed.notify_all();
    volatile uint64_t sink = 0;
    while (!stop.load()) sink = sink + 1;
  });
  {
    std::unique_lock<std::mutex> wait(mutex);
    changed.wait(wait, [&] { return captured; });
  }
  EXPECT_EQ(clock.thread_id(), tid);
  EXPECT_EQ(clock.id_text(), std::to_string(tid));

  // The spinner's CPU time only grows; wait until it has used 20 ms.
  Thread_Times times;
  uint64_t last = 0;
  do {
    ASSERT_TRUE(clock.sample(times));
    ASSERT_GE(times.kernel + times.user, last);
    last = times.kernel + times.user;
  } while (last < 20000);
  stop = true;
  spinner.join();
  // After join the id no longer names a live thread.
  EXPECT_FALSE(clock.sample(times)) << "the thread has ended";
}

TEST(Thread_Cpu_Clock, UncapturedClockCannotBeRead) {
  Thread_Times times;
  EXPECT_FALSE(Thread_Cpu_Clock().sample(times));
}

}  // namespace
}  // namespace qz::common::platform
