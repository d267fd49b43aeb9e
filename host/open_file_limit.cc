/*
 * Linux implementation that lifts the soft descriptor limit to the hard one through getrlimit and
 * setrlimit.
 */
#include "open_file_limit.h"

#include <sys/resource.h>

#include <cerrno>
#include <cstring>

namespace qz::host {

int64_t raise_open_file_limit(std::string* error) {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) {
    *error = std::string("getrlimit: ") + std::strerror(errno);
    return -1;
  }
  if (limit.rlim_cur != limit.rlim_max) {
    const rlim_t before = limit.rlim_cur;
    limit.rlim_cur = limit.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) {
      *error = std::string("setrlimit: ") + std::strerror(errno);
      return static_cast<int64_t>(before);
    }
  }
  // rlim_t is unsigned, so an unlimited limit is reported as INT64_MAX; a soft 1024 under a hard
  // 4096 returns 4096.
  return limit.rlim_cur == RLIM_INFINITY ? INT64_MAX : static_cast<int64_t>(limit.rlim_cur);
}

}  // namespace qz::host
