// "internal.logm": the host's logger replaces the library's for everything
// that asks the singleton from then on, and stays the host's.
#include <gtest/gtest.h>

#include <cstdint>

#include "common/log_manager.h"
#include "svc/tov/service_messages.h"

namespace qz::svc::tov {
namespace {

using common::Log_Manager;

// Tells whether the library destroyed the host's object.
class Host_Log_Manager : public Log_Manager {
 public:
  explicit Host_Log_Manager(bool* destroyed) : destroyed_(destroyed) {}
  ~Host_Log_Manager() override { *destroyed_ = true; }

 private:
  bool* destroyed_;
};

class Log_Manager_Message : public ::testing::Test {
 protected:
  void SetUp() override { own_ = Log_Manager::instance(); }
  // Later tests expect the library's own logger.
  void TearDown() override { Log_Manager::link().reset(own_, false); }

  static int32_t send_logm(Log_Manager* log) {
    return message_callback("internal.logm", nullptr, nullptr, reinterpret_cast<intptr_t>(log), 0);
  }

  Log_Manager* own_ = nullptr;
};

TEST_F(Log_Manager_Message, RepointsTheSingletonWithoutOwnership) {
  bool first_destroyed = false;
  bool second_destroyed = false;
  {
    Host_Log_Manager first(&first_destroyed);
    Host_Log_Manager second(&second_destroyed);
    first.set_outputs(common::k_log_memory);
    first.set_level_mask(0xFF);

    EXPECT_EQ(send_logm(&first), 0);
    EXPECT_EQ(Log_Manager::instance(), &first);
    EXPECT_FALSE(Log_Manager::link().owned());
    Log_Manager::instance()->write_log(common::k_log_info, "via the singleton");
    EXPECT_EQ(first.memory_text(), "via the singleton");

    EXPECT_EQ(send_logm(&second), 0);
    EXPECT_EQ(Log_Manager::instance(), &second);
    EXPECT_FALSE(first_destroyed) << "the host's object is never destroyed by the library";

    Log_Manager::link().reset(own_, false);
    EXPECT_FALSE(second_destroyed);
  }
  EXPECT_TRUE(first_destroyed);
  EXPECT_TRUE(second_destroyed);
  // The library's own instance is still there and still discards.
  EXPECT_EQ(Log_Manager::instance(), own_);
  EXPECT_EQ(own_->write_log(common::k_log_error, "x"), -1);
}

TEST_F(Log_Manager_Message, NullLoggerChangesNothing) {
  EXPECT_EQ(send_logm(nullptr), 0);
  EXPECT_EQ(Log_Manager::instance(), own_);
}

}  // namespace
}  // namespace qz::svc::tov
