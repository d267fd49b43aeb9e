#include "common/platform/debugger_output.h"

#include <gtest/gtest.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace qz::common::platform {
namespace {

TEST(Debugger_Output, ReadsTheTracerFromTheStatusText) {
  static const struct {
    const char* status;
    int want;
  } k_cases[] = {
      {"Name:\tx\nState:\tR (running)\nTracerPid:\t0\nUid:\t0\n", 0},
      {"Name:\tx\nTracerPid:\t4242\nUid:\t0\n", 4242},
      {"TracerPid:\t17", 17},
      {"TracerPid: 99 \n", 99},
      {"Name:\tTracerPid:\t5\n", 0},  // only at the start of a line
      {"Name:\tx\n", 0},
      {"TracerPid:\tx1\n", 0},
      {"TracerPid:\t99999999999999\n", 0},
      {"", 0},
  };
  for (const auto& c : k_cases) EXPECT_EQ(tracer_pid(c.status), c.want) << c.status;
}

// Runs debugger_output in a child process, traced by this process when
// `traced`, and returns what the child wrote to its standard error. Sets
// `skipped` when the system does not let the child be traced.
std::string output_of_child(bool traced, bool& skipped) {
  skipped = false;
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return "pipe failed";
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipe_fds[0]);
    if (traced && ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) ::_exit(77);
    ::dup2(pipe_fds[1], STDERR_FILENO);
    debugger_output(debugger_attached() ? "attached\n" : "");
    debugger_output("line for the debugger\n");
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  std::string text;
  char buffer[256];
  ssize_t got;
  while ((got = ::read(pipe_fds[0], buffer, sizeof(buffer))) > 0) text.append(buffer, got);
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 77) skipped = true;
  return text;
}

TEST(Debugger_Output, WritesToStandardErrorOnlyUnderADebugger) {
  bool skipped = false;
  EXPECT_EQ(output_of_child(false, skipped), "");
  const std::string traced = output_of_child(true, skipped);
  if (skipped) GTEST_SKIP() << "this system does not allow tracing a child";
  EXPECT_EQ(traced, "attached\nline for the debugger\n");
}

}  // namespace
}  // namespace qz::common::platform
