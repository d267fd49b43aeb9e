// Runs the real tov-host program against the built library.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "support/loopback_socket.h"

// The environment of this process, passed to the spawned program, including the variables set for
// each host.
extern char** environ;

namespace {

namespace net = qz::test::net;

// At most `n` bytes: what follows belongs to the next answer.
std::string read_exactly(net::Socket client, size_t n) {
  // recv_bytes reads at most n bytes, so bytes of a later answer stay in the socket for the next
  // read.
  return net::recv_bytes(client, n, net::k_wait, true);
}

// Spawns tov-host with its standard input, output and error on pipes, lets a test write control
// lines and wait for text on either output, and kills and reaps the process on destruction.
class Host_Process {
 public:
  explicit Host_Process(std::vector<std::string> args) {
    // Every host of the suite has a shared block and settings of its own.
    static int counter = 0;
    setenv("ZEF_PEER_BLOCK",
           ("tov-host-test-" + std::to_string(getpid()) + "-" + std::to_string(counter++)).c_str(),
           1);
    // Settings point at a path that cannot exist.
    setenv("ZEF_SETTINGS_FILE", "/nonexistent/settings.reg", 1);
    // The block's file as it appears under /dev/shm, named from ZEF_PEER_BLOCK and the effective
    // user id, so the destructor can remove it.
    block_ = std::string("/dev/shm/") + getenv("ZEF_PEER_BLOCK") + "-" + std::to_string(geteuid());
    const char* build = std::getenv("ZEF_BUILD_DIR");
    // Without ZEF_BUILD_DIR the program is looked for under the current directory.
    std::string program = std::string(build != nullptr ? build : ".") + "/bin/tov-host";
    // The program path becomes argv[0]; argv points into args, which outlives the spawn.
    args.insert(args.begin(), program);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    int in_pipe[2];
    int out_pipe[2];
    int err_pipe[2];
    // O_CLOEXEC keeps every pipe end out of the child apart from the three dup2'd onto 0, 1 and 2,
    // since dup2 clears the flag on its target.
    if (pipe2(in_pipe, O_CLOEXEC) != 0 || pipe2(out_pipe, O_CLOEXEC) != 0 ||
        pipe2(err_pipe, O_CLOEXEC) != 0) {
      // pid_ stays -1, so started() reports false.
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
    if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) {
      // A failed spawn leaves pid_ at -1, so started() reports false and the destructor sends no
      // signal.
      pid_ = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    // The parent closes the child's ends, so a read sees end of file once the child exits.
    close(in_pipe[0]);
    close(out_pipe[1]);
    close(err_pipe[1]);
    stdin_fd_ = in_pipe[1];
    stdout_fd_ = out_pipe[0];
    stderr_fd_ = err_pipe[0];
  }

  ~Host_Process() {
    if (pid_ > 0) {
      // SIGKILL ends a process still running and waitpid reaps it; after wait_exit pid_ is -1 and
      // this is skipped.
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    for (int fd : {stdin_fd_, stdout_fd_, stderr_fd_}) {
      if (fd >= 0) close(fd);
    }
    // Removes the shared block file left by the host.
    unlink(block_.c_str());
  }

  void write_line(const std::string& line) {
    const std::string text = line + "\n";
    // The line and its newline go out in one write; a short write fails the test.
    ASSERT_EQ(write(stdin_fd_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }

  bool wait_for_output(const std::string& text, std::chrono::seconds limit) {
    return wait_on(stdout_fd_, &stdout_, text, limit);
  }

  // Reads standard error until `text` appears or the process closes it.
  bool wait_for(const std::string& text, std::chrono::seconds limit) {
    return wait_on(stderr_fd_, &stderr_, text, limit);
  }

  // The exit code, or -1 when the process did not exit normally.
  int wait_exit() {
    int status = 0;
    if (waitpid(pid_, &status, 0) != pid_) return -1;
    // Reaped: the destructor must not signal this pid again.
    pid_ = -1;
    // A death by signal gives -1, as does a failed wait.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  void signal(int number) { kill(pid_, number); }
  pid_t pid() const { return pid_; }
  const std::string& err() const { return stderr_; }
  const std::string& out() const { return stdout_; }
  bool started() const { return pid_ > 0; }

 private:
  static bool wait_on(int fd, std::string* seen, const std::string& text,
                      std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The whole accumulated text is searched each time, so a match may span reads or come from
    // output read before this call.
    while (seen->find(text) == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{fd, POLLIN, 0};
      // Each poll waits only for the time left; a timeout or an error ends the wait with false.
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
      char buf[512];
      const ssize_t n = read(fd, buf, sizeof buf);
      // End of file or a read error means the stream is closed, so the text cannot come.
      if (n <= 0) return false;
      seen->append(buf, static_cast<size_t>(n));
    }
    return true;
  }

  std::string block_;
  pid_t pid_ = -1;
  int stdin_fd_ = -1;
  int stdout_fd_ = -1;
  int stderr_fd_ = -1;
  std::string stdout_;
  std::string stderr_;
};

TEST(Tov_Host, RunsUntilSignalledThenExitsCleanly) {
  for (int number : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(number);
    Host_Process host({"--port", "0"});
    ASSERT_TRUE(host.started());
    // Waiting for the running line keeps the signal from arriving during startup.
    ASSERT_TRUE(host.wait_for("tov-host: running", std::chrono::seconds(20))) << host.err();
    host.signal(number);
    // Both SIGTERM and SIGINT must end it with exit code 0.
    EXPECT_EQ(host.wait_exit(), 0) << host.err();
  }
}

// Started with a low soft limit on open files, it runs with the hard one.
TEST(Tov_Host, RaisesItsOpenFileLimitToTheHardLimit) {
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  // There must be room to drop to 256 and see a difference; an unlimited hard limit is skipped as
  // well.
  if (saved.rlim_max < 512 || saved.rlim_max == RLIM_INFINITY)
    GTEST_SKIP() << "hard limit too low to lower";
  rlimit lowered = saved;
  lowered.rlim_cur = 256;
  // The child inherits the lowered soft limit at spawn, and this process gets its own limits back
  // right after.
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
  Host_Process host({"--port", "0"});
  setrlimit(RLIMIT_NOFILE, &saved);
  ASSERT_TRUE(host.started());
  ASSERT_TRUE(host.wait_for("tov-host: running", std::chrono::seconds(20))) << host.err();
  std::ifstream limits("/proc/" + std::to_string(host.pid()) + "/limits");
  std::string line;
  // Skips ahead to the Max open files line, which lists the soft value and then the hard one.
  while (std::getline(limits, line) && line.rfind("Max open files", 0) != 0) {
  }
  const std::string hard = std::to_string(saved.rlim_max);
  // The hard value must appear followed by a space and 256 must not appear, so the soft limit was
  // raised.
  EXPECT_NE(line.find(hard + " "), std::string::npos) << line;
  EXPECT_EQ(line.find(" 256 "), std::string::npos) << line;
  host.signal(SIGTERM);
  EXPECT_EQ(host.wait_exit(), 0) << host.err();
}

TEST(Tov_Host, AnswersControlLinesAndQuits) {
  Host_Process host({"--port", "0"});
  ASSERT_TRUE(host.started());
  ASSERT_TRUE(host.wait_for("tov-host: running", std::chrono::seconds(20))) << host.err();
  host.write_line("lock 0x1234");
  host.write_line("frobnicate");
  ASSERT_TRUE(host.wait_for_output("error unknown command frobnicate\n", std::chrono::seconds(20)))
      << host.out();
  // Answers keep the order of the lines: the lock of an unknown handle gives result -1 before the
  // unknown command error.
  EXPECT_NE(host.out().find("result -1\nerror unknown command frobnicate\n"), std::string::npos)
      << host.out();
  host.write_line("quit");
  EXPECT_TRUE(host.wait_for("tov-host: stopping", std::chrono::seconds(20))) << host.err();
  EXPECT_EQ(host.wait_exit(), 0) << host.err();
}

TEST(Tov_Host, HostDrivesConnectionsThroughControlLines) {
  // A fixed free port, so the client can connect to it.
  const uint16_t port = net::free_port();
  Host_Process host({"--port", std::to_string(port)});
  ASSERT_TRUE(host.wait_for("tov-host: running", std::chrono::seconds(20))) << host.err();
  const net::Socket client = net::connect_to(port);
  ASSERT_TRUE(net::valid(client));
  const std::string request = "GET /kvd/sm/command?op=remember&context=me HTTP/1.1\r\n\r\n";
  ASSERT_TRUE(net::send_all(client, request));
  // The remember request is reported on standard output with the connection's handle in hex.
  ASSERT_TRUE(host.wait_for_output("host: remember arg=me handle=", std::chrono::seconds(20)));
  ASSERT_TRUE(host.wait_for_output("\n", std::chrono::seconds(20)));
  // 7 is the length of "handle="; the handle runs to the end of that line.
  const size_t at = host.out().find("handle=") + 7;
  const std::string handle = host.out().substr(at, host.out().find('\n', at) - at);

  host.write_line("send " + handle + " 1 hello");
  // With raw 1 the text arrives as given: five bytes.
  EXPECT_EQ(read_exactly(client, 5), "hello");
  host.write_line("send " + handle + " 0 abc");
  // With raw 0 the text arrives framed: eleven bytes in all, ending in abc.
  EXPECT_EQ(read_exactly(client, 11), std::string("QZ\x00\x08\x00\x00\x00\x0b"
                                                  "abc",
                                                  11));
  host.write_line("lock " + handle);
  // The lock must be in place before the connection goes.
  ASSERT_TRUE(host.wait_for_output("result 0\nresult 0\nresult 0\n", std::chrono::seconds(20)))
      << host.out();
  // Closing the client side makes the host report connection-close with the same handle.
  net::close(client);
  EXPECT_TRUE(
      host.wait_for_output("host: service-name.broadcast.connection-close arg=0 handle=" + handle,
                           std::chrono::seconds(20)))
      << host.out();
  host.write_line("unlock " + handle);
  host.write_line("send " + handle + " 1 gone");
  // The connection is gone, so this send gives result -1.
  ASSERT_TRUE(host.wait_for_output("result -1\n", std::chrono::seconds(20))) << host.out();
  size_t ok = 0;
  // Counts the result 0 lines; each search resumes one byte past the last match.
  for (size_t at = 0; (at = host.out().find("result 0\n", at)) != std::string::npos; ++at) ++ok;
  EXPECT_EQ(ok, 4u) << host.out();  // two sends, lock, unlock
  host.write_line("quit");
  EXPECT_TRUE(host.wait_for("tov-host: stopping", std::chrono::seconds(20)));
  EXPECT_EQ(host.wait_exit(), 0) << host.err();
}

// Standard output to a pipe nobody reads: every message line waits, or is
// dropped, but answers keep flowing, a control line waits its turn and is
// answered once the output drains, and a stop is not held up.
TEST(Tov_Host, StalledStandardOutputStopsNothing) {
  const uint16_t port = net::free_port();
  Host_Process host({"--port", std::to_string(port)});
  ASSERT_TRUE(host.wait_for("tov-host: running", std::chrono::seconds(20))) << host.err();
  const net::Socket client = net::connect_to(port);
  ASSERT_TRUE(net::valid(client));
  // Each command prints a line of about 950 bytes; 1600 of them fill the pipe and
  // the writer's 1 MiB queue, which must start dropping.
  const std::string context(900, 'c');
  // Each request echoes its 900-character context back to the client and prints a message line of
  // about 950 bytes.
  const std::string request =
      "GET /kvd/sm/command?op=echo&context=" + context + " HTTP/1.1\r\n\r\n";
  std::string batch;
  // 50 pipelined requests per batch and 32 batches: 1600 answers in all.
  for (int i = 0; i < 50; ++i) batch += request;
  size_t answered = 0;
  for (int round = 0; round < 32; ++round) {
    ASSERT_TRUE(net::send_all(client, batch));
    // The 50 answers, each ending with the context.
    std::string got;
    size_t seen = 0;
    while (seen < 50) {
      // Reads one byte at a time so nothing of the next answer is taken; an answer ends when the
      // tail matches the context.
      const std::string more = read_exactly(client, 1);
      ASSERT_FALSE(more.empty()) << "answers stopped after " << answered + seen;
      got += more;
      if (got.size() >= context.size() &&
          got.compare(got.size() - context.size(), context.size(), context) == 0) {
        ++seen;
        got.clear();
      }
    }
    answered += seen;
  }
  EXPECT_EQ(answered, 1600u);
  // Written while standard output is still unread.
  host.write_line("config-get");
  // Reading the output now: the lost lines are counted, and the command,
  // held while the output was full, is answered.
  EXPECT_TRUE(host.wait_for_output("host: dropped ", std::chrono::seconds(20)));
  // The leading newline means the config answer starts a line of its own after the dropped count.
  EXPECT_TRUE(host.wait_for_output("\nconfig <", std::chrono::seconds(20)));
  net::close(client);
  host.signal(SIGTERM);
  EXPECT_EQ(host.wait_exit(), 0) << host.err();
}

TEST(Tov_Host, StopIsNotHeldUpByAnOutputNobodyReads) {
  const uint16_t port = net::free_port();
  Host_Process host({"--port", std::to_string(port)});
  ASSERT_TRUE(host.wait_for("tov-host: running", std::chrono::seconds(20))) << host.err();
  const net::Socket client = net::connect_to(port);
  ASSERT_TRUE(net::valid(client));
  const std::string request =
      "GET /kvd/sm/command?op=x&context=" + std::string(900, 'c') + " HTTP/1.1\r\n\r\n";
  std::string batch;
  // 200 lines of about 950 bytes, roughly 190 KB, about three times the pipe.
  for (int i = 0; i < 200; ++i) batch += request;
  ASSERT_TRUE(net::send_all(client, batch));
  // The output pipe (64 KiB) is full long before these 200 lines are out;
  // the stop comes while they are being served.
  host.signal(SIGTERM);
  EXPECT_TRUE(host.wait_for("tov-host: stopping", std::chrono::seconds(20))) << host.err();
  EXPECT_EQ(host.wait_exit(), 0) << host.err();
  net::close(client);
}

TEST(Tov_Host, BadOptionsPrintUsageAndExitTwo) {
  const std::vector<std::vector<std::string>> k_cases = {
      {"--bogus"}, {"--port"}, {"--port", "65536"}, {"--port", "12x"}, {"--port", "-1"}};
  for (const auto& args : k_cases) {
    // Traces the option and its value, if any, such as --port 65536, one above the highest port.
    SCOPED_TRACE(args[0] + (args.size() > 1 ? " " + args[1] : ""));
    Host_Process host(args);
    ASSERT_TRUE(host.started());
    // Waits until usage appears or the process closes standard error; the result is not checked
    // here.
    host.wait_for("usage:", std::chrono::seconds(10));
    // A missing value, 65536, a trailing x, a negative port and an unknown option all exit with 2.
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
    // Any non-zero exit is accepted; the line on standard error is what is checked.
    EXPECT_NE(host.wait_exit(), 0);
    EXPECT_NE(host.err().find(c.says), std::string::npos) << host.err();
  }
}

}  // namespace
