// The high-resolution counter: a monotonic tick count and its frequency.
// Values are only compared with one another within this process.
#pragma once

#include <cstdint>

namespace qz::common::platform {

// Current tick count; never decreases.
int64_t performance_counter();
// Ticks per second; constant for the life of the process.
int64_t performance_frequency();

}  // namespace qz::common::platform
