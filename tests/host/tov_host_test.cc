// Runs the real tov-host program against the built library.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace {

class Host_Process {
 public:
  explicit Host_Process(std::vector<std::string> args) {
    const char* build = std::getenv("ZEF_BUILD_DIR");
    std::string program = std::string(build != nullptr ? build : ".") + "/bin/tov-host";
    args.insert(args.begin(), program);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    int err_pipe[2];
    if (pipe(err_pipe) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
    posix_spawn_file_actions_addclose(&actions, err_pipe[0]);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) {
      pid_ = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    close(err_pipe[1]);
    stderr_fd_ = err_pipe[0];
  }

  ~Host_Process() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (stderr_fd_ >= 0) close(stderr_fd_);
  }

  // Reads standard error until `text` appears or the process closes it.
  bool wait_for(const std::string& text, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (stderr_.find(text) == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{stderr_fd_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
      char buf[512];
      const ssize_t n = read(stderr_fd_, buf, sizeof buf);
      if (n <= 0) return false;
      stderr_.append(buf, static_cast<size_t>(n));
    }
    return true;
  }

  // The exit code, or -1 when the process did not exit normally.
  int wait_exit() {
    int status = 0;
    if (waitpid(pid_, &status, 0) != pid_) return -1;
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  void signal(int number) { kill(pid_, number); }
  const std::string& err() const { return stderr_; }
  bool started() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
  int stderr_fd_ = -1;
  std::string stderr_;
};

TEST(Tov_Host, RunsUntilSignalledThenExitsCleanly) {
  for (int number : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(number);
    Host_Process host({"--port", "0"});
    ASSERT_TRUE(host.started());
    ASSERT_TRUE(host.wait_for("tov-host: running", std::chrono::seconds(20))) << host.err();
    host.signal(number);
    EXPECT_EQ(host.wait_exit(), 0) << host.err();
  }
}

TEST(Tov_Host, BadOptionsPrintUsageAndExitTwo) {
  const std::vector<std::vector<std::string>> k_cases = {
      {"--bogus"}, {"--port"}, {"--port", "65536"}, {"--port", "12x"}, {"--port", "-1"}};
  for (const auto& args : k_cases) {
    SCOPED_TRACE(args[0] + (args.size() > 1 ? " " + args[1] : ""));
    Host_Process host(args);
    ASSERT_TRUE(host.started());
    host.wait_for("usage:", std::chrono::seconds(10));
    EXPECT_EQ(host.wait_exit(), 2);
    EXPECT_NE(host.err().find("usage: tov-host"), std::string::npos) << host.err();
  }
}

TEST(Tov_Host, MissingModuleOrExportFailsWithOneClearLine) {
  const struct {
    std::vector<std::string> args;
    const char* says;
  } k_cases[] = {
      {{"--module", "/nonexistent/libtov.so"}, "tov-host: cannot load module"},
      // A real shared object without the export.
      {{"--module", "libz.so.1"}, "has no export ZEFStartup"},
      {{"--config", "/nonexistent/tov.xml"}, "cannot read configuration file"},
  };
  for (const auto& c : k_cases) {
    SCOPED_TRACE(c.says);
    Host_Process host(c.args);
    ASSERT_TRUE(host.started());
    host.wait_for(c.says, std::chrono::seconds(10));
    EXPECT_NE(host.wait_exit(), 0);
    EXPECT_NE(host.err().find(c.says), std::string::npos) << host.err();
  }
}

}  // namespace
