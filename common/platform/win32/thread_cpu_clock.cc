#include "common/platform/thread_cpu_clock.h"

#include <windows.h>

namespace qz::common::platform {
namespace {

// FILETIME counts 100-nanosecond intervals.
constexpr uint64_t k_filetime_units_per_microsecond = 10;

uint64_t microseconds(const FILETIME& time) {
  const uint64_t units = (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
  return units / k_filetime_units_per_microsecond;
}

}  // namespace

Thread_Cpu_Clock Thread_Cpu_Clock::of_current_thread() {
  Thread_Cpu_Clock clock;
  clock.tid_ = static_cast<pid_t>(::GetCurrentThreadId());
  clock.valid_ = clock.tid_ != 0;
  return clock;
}

bool Thread_Cpu_Clock::sample(Thread_Times& out) const {
  if (!valid_) return false;
  // The thread is named by its id, so that no handle is held for the life
  // of the owner; one opened for the sample is enough.
  HANDLE thread = ::OpenThread(THREAD_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(tid_));
  if (thread == nullptr) return false;
  FILETIME created;
  FILETIME ended;
  FILETIME kernel;
  FILETIME user;
  const BOOL ok = ::GetThreadTimes(thread, &created, &ended, &kernel, &user);
  ::CloseHandle(thread);
  if (!ok) return false;
  out.kernel = microseconds(kernel);
  out.user = microseconds(user);
  return true;
}

}  // namespace qz::common::platform
