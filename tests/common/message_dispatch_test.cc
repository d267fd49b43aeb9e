/*
 * Tests dispatch_message, which maps a message name onto one operation of a Message_Target and
 * returns that operation's result. Recording_Target stores which operation ran with which
 * arguments and returns a value unique to it. Each table row therefore checks the routing, the
 * arguments passed on and the result handed back. Names match only exactly, and a message whose
 * required handle, argument or block is missing reaches nothing and returns 0.
 */
#include "common/message_dispatch.h"

#include <gtest/gtest.h>

#include <string>

namespace qz::common {
namespace {

// Records which operation a message reached and returns a result particular
// to that operation, so the test sees both the routing and the pass-through.
class Recording_Target : public Message_Target {
 public:
  // Stays empty when no operation was reached.
  std::string called;

  int32_t pulse() override { return note("pulse", 11); }
  int32_t init(int32_t a, int32_t b) override {
    return note("init " + std::to_string(a) + " " + std::to_string(b), -12);
  }
  int32_t start() override { return note("start", -13); }
  int32_t stop(int32_t flags) override { return note("stop " + std::to_string(flags), 14); }
  int32_t fini() override { return note("fini", 15); }
  int32_t send(Memory_Block*, intptr_t handle, intptr_t raw) override {
    return note("send " + std::to_string(handle) + " " + std::to_string(raw), -1);
  }
  int32_t lock_handler(intptr_t handle) override {
    return note("lock " + std::to_string(handle), -1);
  }
  int32_t unlock_handler(intptr_t handle) override {
    return note("unlock " + std::to_string(handle), 17);
  }
  int32_t use_log_manager(void*) override { return note("logm", 18); }
  int32_t get_config(Memory_Block*, int32_t format) override {
    return note("get-config " + std::to_string(format), -1);
  }
  int32_t put_config(const Memory_Block*) override { return note("put-config", -19); }

 private:
  // Records the call and returns the result chosen for that operation.
  int32_t note(const std::string& what, int32_t result) {
    called = what;
    return result;
  }
};

TEST(Dispatch_Message, RoutesEachMessageAndPassesResultsBack) {
  char bytes[] = "<cf/>";
  // filled borrows five bytes of text, empty holds no bytes, and out is an empty block for
  // get-config to fill.
  Memory_Block filled = borrowed_block(bytes, 5);
  Memory_Block empty;
  empty.make_empty();
  Memory_Block out;
  out.make_empty();
  int host_log_manager = 0;
  // The logm argument carries the address of a host object as an integer. A zero argument reaches
  // nothing.
  const intptr_t logm = reinterpret_cast<intptr_t>(&host_log_manager);

  // init always receives 0 and 0 whatever arg and handle hold, and pre-stop and stop both call
  // stop(0). send passes the handle before arg, and get-config maps arg 0 and 1 to format 1 and
  // passes 2 as 2. lock, unlock, logm, get-config and put-config need a nonzero handle, a nonzero
  // argument, an output block or nonempty data. Case changes, a trailing space, a bare prefix or
  // an unknown name reach nothing.
  const struct Case {
    const char* name;
    void* data;
    void* out;
    intptr_t arg;
    intptr_t handle;
    const char* called;  // "" when nothing may be reached
    int32_t result;
  } k_cases[] = {
      {"internal.pulse", nullptr, nullptr, 0, 0, "pulse", 11},
      {"internal.init", nullptr, nullptr, 5, 6, "init 0 0", -12},
      {"internal.start", nullptr, nullptr, 0, 0, "start", -13},
      {"internal.pre-stop", nullptr, nullptr, 9, 0, "stop 0", 14},
      {"internal.stop", nullptr, nullptr, 9, 0, "stop 0", 14},
      {"internal.fini", nullptr, nullptr, 0, 0, "fini", 15},
      {"internal.send", &filled, nullptr, 1, 77, "send 77 1", -1},
      {"internal.lock-handler", nullptr, nullptr, 0, 77, "lock 77", -1},
      {"internal.lock-handler", nullptr, nullptr, 0, 0, "", 0},
      {"internal.unlock-handler", nullptr, nullptr, 0, 77, "unlock 77", 17},
      {"internal.unlock-handler", nullptr, nullptr, 0, 0, "", 0},
      {"internal.logm", nullptr, nullptr, logm, 0, "logm", 18},
      {"internal.logm", nullptr, nullptr, 0, 0, "", 0},
      {"internal.get-config", nullptr, &out, 0, 0, "get-config 1", -1},
      {"internal.get-config", nullptr, &out, 1, 0, "get-config 1", -1},
      {"internal.get-config", nullptr, &out, 2, 0, "get-config 2", -1},
      {"internal.get-config", nullptr, nullptr, 1, 0, "", 0},
      // put-config answers 0 whatever the configuration made of it.
      {"internal.put-config", &filled, nullptr, 0, 0, "put-config", 0},
      {"internal.put-config", &empty, nullptr, 0, 0, "", 0},
      {"internal.put-config", nullptr, nullptr, 0, 0, "", 0},
      {"Internal.Init", nullptr, nullptr, 0, 0, "", 0},
      {"INTERNAL.PULSE", nullptr, nullptr, 0, 0, "", 0},
      {"internal.init ", nullptr, nullptr, 0, 0, "", 0},
      {"internal.", nullptr, nullptr, 0, 0, "", 0},
      {"", nullptr, nullptr, 0, 0, "", 0},
      {"service-name.zef.showgui", nullptr, nullptr, 0, 0, "", 0},
  };
  for (const Case& c : k_cases) {
    SCOPED_TRACE(std::string(c.name) + " arg=" + std::to_string(c.arg) +
                 " handle=" + std::to_string(c.handle));
    Recording_Target target;
    EXPECT_EQ(dispatch_message(target, c.name, c.data, c.out, c.arg, c.handle), c.result);
    EXPECT_EQ(target.called, c.called);
  }
}

// A null name is handled like an unknown one: it returns 0 and reaches no operation.
TEST(Dispatch_Message, NullNameIsIgnored) {
  Recording_Target target;
  EXPECT_EQ(dispatch_message(target, nullptr, nullptr, nullptr, 0, 0), 0);
  EXPECT_EQ(target.called, "");
}

}  // namespace
}  // namespace qz::common
