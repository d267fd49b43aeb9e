/*
 * Checks run_control_command, which parses one text command line, runs it against a loaded module
 * and returns a one-line answer, setting a quit flag for "quit". The fixture loads the built
 * module from ZEF_BUILD_DIR and starts it with a host callback that does nothing, so each test
 * sees the real module with no connections open.
 */
#include "control_commands.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "module_host.h"
#include "module_library.h"

namespace qz::host {
namespace {

// A host callback for the module that answers every message with 1 and ignores its arguments.
int32_t ZEF_CALL silent_host(const char*, void*, void*, intptr_t, intptr_t) { return 1; }

// Commands against the real module, loaded as tov-host loads it.
class Control_Commands_Test : public ::testing::Test {
 protected:
  void SetUp() override {
    // The module is found under the build directory's bin, which the environment must name; setup
    // stops if it is unset.
    const char* build = std::getenv("ZEF_BUILD_DIR");
    ASSERT_NE(build, nullptr);
    std::string error;
    ASSERT_TRUE(module_.load(std::string(build) + "/bin/" + qz::host::k_module_file_name, &error))
        << error;
    // startup runs only after a successful load; silent_host answers whatever the module sends
    // during the tests.
    ASSERT_TRUE(module_.startup(&silent_host, &error)) << error;
  }

  std::string run(const std::string& line) {
    bool quit = false;
    // Every command here gets one answer line, and quit must stay false for all of them.
    std::string answer = run_control_command(module_, line, &quit);
    EXPECT_FALSE(quit) << line;
    return answer;
  }

  Module_Host module_;
};

TEST_F(Control_Commands_Test, AnswersEachCommandWithOneLine) {
  const struct {
    const char* line;
    const char* answer;
  } k_cases[] = {
      {"lock 0x7f00", "result -1"},  // no such connection
      {"unlock 7f00", "result 0"},
      {"send 0x7f00 0 hello world", "result -1"},
      {"send 0x7f00 1 raw bytes", "result -1"},
      {"config-put <cf/>", "result 0"},
      {"lock", "error lock needs a hex handle"},
      {"unlock -1", "error unlock needs a hex handle"},
      {"send xyz 0 text", "error send needs a hex handle"},
      {"send 0x10 2 text", "error send needs raw 0 or 1"},
      {"config-put", "error config-put needs a document"},
      {"", "error empty command"},
      {"stop", "error unknown command stop"},
  };
  // Handles are hex with or without 0x; with no such connection lock and send give result -1 while
  // unlock gives result 0, and malformed arguments give an error line naming the command.
  for (const auto& c : k_cases) EXPECT_EQ(run(c.line), c.answer) << c.line;
  // rfind(prefix, 0) == 0 checks that the answer starts with "config "; the document after it
  // depends on the module's state.
  EXPECT_EQ(run("config-get").rfind("config ", 0), 0u);
}

TEST_F(Control_Commands_Test, QuitAsksToStop) {
  bool quit = false;
  // A trailing carriage return is tolerated; quit answers with an empty string and sets the flag
  // instead.
  EXPECT_EQ(run_control_command(module_, "quit\r", &quit), "");
  EXPECT_TRUE(quit);
}

}  // namespace
}  // namespace qz::host
