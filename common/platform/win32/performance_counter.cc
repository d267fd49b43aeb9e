/*
 * Reads the Windows high-resolution counter and its tick rate. Elapsed seconds are the difference
 * of two counts divided by the frequency.
 */
#include "common/platform/performance_counter.h"

#include <windows.h>

namespace qz::common::platform {

int64_t performance_counter() {
  LARGE_INTEGER now;
  ::QueryPerformanceCounter(&now);
  return now.QuadPart;
}

// Fixed at boot; asked once.
int64_t performance_frequency() {
  static const int64_t frequency = [] {
    LARGE_INTEGER value;
    ::QueryPerformanceFrequency(&value);
    return value.QuadPart;
  }();
  return frequency;
}

}  // namespace qz::common::platform
