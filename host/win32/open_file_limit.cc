#include "open_file_limit.h"

#include <cstdint>

namespace qz::host {

// Windows sets no per-process limit on sockets that a program could raise:
// there is nothing to do, and no limit to report.
int64_t raise_open_file_limit(std::string*) { return INT64_MAX; }

}  // namespace qz::host
