#include "common/platform/performance_counter.h"

#include <ctime>

namespace qz::common::platform {

namespace {

constexpr int64_t k_nanoseconds_per_second = 1000000000;

}  // namespace

// CLOCK_MONOTONIC counts nanoseconds and is not moved by clock adjustments,
// which is what a counter of elapsed time needs.
int64_t performance_counter() {
  timespec now;
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * k_nanoseconds_per_second + now.tv_nsec;
}

int64_t performance_frequency() { return k_nanoseconds_per_second; }

}  // namespace qz::common::platform
