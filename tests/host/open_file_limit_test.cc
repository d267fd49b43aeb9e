/*
 * Checks that raise_open_file_limit lifts the soft RLIMIT_NOFILE to the hard limit and returns the
 * new value, with the process's own limits restored afterwards.
 */
#include "open_file_limit.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

namespace {

TEST(Open_File_Limit, SoftLimitIsRaisedToTheHardLimit) {
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  // Below 128 there is too little room to drop the soft limit to 64 and then see it raised.
  if (saved.rlim_max < 128) GTEST_SKIP() << "hard limit too low to lower";
  rlimit lowered = saved;
  lowered.rlim_cur = 64;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);

  std::string error;
  // The return value is the soft limit now in force.
  const int64_t now = qz::host::raise_open_file_limit(&error);
  rlimit after{};
  getrlimit(RLIMIT_NOFILE, &after);
  // The saved limits are restored before any expectation, so a failing check still leaves the
  // process as it was.
  setrlimit(RLIMIT_NOFILE, &saved);
  EXPECT_TRUE(error.empty()) << error;
  EXPECT_EQ(after.rlim_cur, saved.rlim_max);
  EXPECT_EQ(static_cast<rlim_t>(now), saved.rlim_max);
  // Already at the hard limit: nothing to do, still the limit.
  EXPECT_EQ(static_cast<rlim_t>(qz::host::raise_open_file_limit(&error)), saved.rlim_max);
}

}  // namespace
