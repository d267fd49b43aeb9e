#include "svc/tov/tov.h"

#include <gtest/gtest.h>

namespace qz::svc::tov {
namespace {

TEST(Tov, FollowsTheLifecycleTransitions) {
  Tov tov;
  EXPECT_EQ(tov.get_state(), 8);
  EXPECT_EQ(tov.stop(0), 0) << "stop before init is a no-op";
  EXPECT_EQ(tov.get_state(), 8);

  ASSERT_EQ(tov.init(0, 0), 0);
  EXPECT_EQ(tov.get_state(), 1);
  EXPECT_STREQ(tov.get_name(), "tov");
  EXPECT_EQ(tov.init(0, 0), -1) << "second init";
  EXPECT_EQ(tov.get_state(), 1);

  ASSERT_EQ(tov.start(), 0);
  EXPECT_EQ(tov.get_state(), 3);
  EXPECT_EQ(tov.start(), 0) << "start while running";
  EXPECT_EQ(tov.pulse(), 0);

  EXPECT_EQ(tov.stop(0), 0);
  EXPECT_EQ(tov.get_state(), 6);
  EXPECT_EQ(tov.stop(0), 0) << "second stop";
  EXPECT_EQ(tov.get_state(), 6);

  EXPECT_EQ(tov.fini(), 0);
  EXPECT_EQ(tov.get_state(), 8);
  EXPECT_EQ(tov.fini(), 0) << "fini checks no state";
}

TEST(Tov, StartNeedsInit) {
  Tov tov;
  EXPECT_LT(tov.start(), 0);
  EXPECT_EQ(tov.get_state(), 8);
}

TEST(Tov, ConnectionMessagesFindNoUnknownConnection) {
  Tov tov;
  int not_a_connection = 0;
  const auto id = reinterpret_cast<intptr_t>(&not_a_connection);
  EXPECT_EQ(tov.send(nullptr, id, 1), -1);
  EXPECT_EQ(tov.lock_handler(id), -1);
  EXPECT_EQ(tov.unlock_handler(id), 0);
}

}  // namespace
}  // namespace qz::svc::tov
