// tov-host.exe stopped from its console: Ctrl-C, Ctrl-Break and the console
// window's close. Each host runs on a console of its own (the events go to
// every process of a console) with its output on a pipe read here; the
// events are raised by console_event_helper.exe attached to that console.
// Stopping cleanly means what the Linux host does on SIGINT: "internal.stop"
// and "internal.fini" both succeed (the host exits 1 and says which failed
// otherwise) and the exit code is 0.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "support/under_wine.h"

namespace {

std::string build_dir() {
  const char* build = std::getenv("ZEF_BUILD_DIR");
  return build != nullptr ? build : ".";
}

constexpr DWORD k_wait_ms = 20000;

// Runs a command line and returns its exit code (or the error that kept it
// from running, negated).
long run(std::string command, DWORD flags) {
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!::CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, flags, nullptr, nullptr,
                        &startup, &process)) {
    return -static_cast<long>(::GetLastError());
  }
  ::CloseHandle(process.hThread);
  DWORD code = STILL_ACTIVE;
  if (::WaitForSingleObject(process.hProcess, k_wait_ms) == WAIT_OBJECT_0) {
    ::GetExitCodeProcess(process.hProcess, &code);
  }
  ::CloseHandle(process.hProcess);
  return static_cast<long>(code);
}

// tov-host.exe on a free port and a new console, standard input a pipe held
// open (its end would not stop the host anyway), standard output and error
// one pipe read by a thread.
class Console_Host {
 public:
  Console_Host() {
    static int counter = 0;
    _putenv_s("ZEF_PEER_BLOCK", ("tov-console-test-" + std::to_string(::GetCurrentProcessId()) +
                                 "-" + std::to_string(++counter))
                                    .c_str());
    SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
    HANDLE output_write = nullptr;
    HANDLE input_read = nullptr;
    if (!::CreatePipe(&output_read_, &output_write, &inherited, 0) ||
        !::CreatePipe(&input_read, &input_write_, &inherited, 0)) {
      return;
    }
    ::SetHandleInformation(output_read_, HANDLE_FLAG_INHERIT, 0);
    ::SetHandleInformation(input_write_, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input_read;
    startup.hStdOutput = output_write;
    startup.hStdError = output_write;
    std::string command = "\"" + build_dir() + "/bin/tov-host.exe\" --port 0";
    started_ = ::CreateProcessA(nullptr, command.data(), nullptr, nullptr, TRUE, CREATE_NEW_CONSOLE,
                                nullptr, nullptr, &startup, &process_);
    // Only the child holds the write end now: the reader sees its end.
    ::CloseHandle(output_write);
    ::CloseHandle(input_read);
    if (!started_) return;
    reader_ = std::thread([this] {
      char buffer[4096];
      DWORD got = 0;
      while (::ReadFile(output_read_, buffer, sizeof buffer, &got, nullptr) && got > 0) {
        std::lock_guard<std::mutex> lock(mutex_);
        output_.append(buffer, got);
        changed_.notify_all();
      }
    });
  }

  ~Console_Host() {
    if (started_) {
      if (::WaitForSingleObject(process_.hProcess, 0) == WAIT_TIMEOUT) {
        ::TerminateProcess(process_.hProcess, 99);
      }
      ::WaitForSingleObject(process_.hProcess, k_wait_ms);
      ::CloseHandle(process_.hThread);
      ::CloseHandle(process_.hProcess);
    }
    if (reader_.joinable()) reader_.join();
    if (output_read_ != nullptr) ::CloseHandle(output_read_);
    if (input_write_ != nullptr) ::CloseHandle(input_write_);
  }

  bool started() const { return started_ != FALSE; }
  DWORD id() const { return process_.dwProcessId; }
  HANDLE process() const { return process_.hProcess; }

  bool wait_for(const std::string& text) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(k_wait_ms),
                             [&] { return output_.find(text) != std::string::npos; });
  }
  std::string output() {
    std::lock_guard<std::mutex> lock(mutex_);
    return output_;
  }
  // The exit code, or STILL_ACTIVE when it did not end in time.
  DWORD wait_exit() {
    DWORD code = STILL_ACTIVE;
    if (::WaitForSingleObject(process_.hProcess, k_wait_ms) == WAIT_OBJECT_0) {
      ::GetExitCodeProcess(process_.hProcess, &code);
    }
    return code;
  }

 private:
  PROCESS_INFORMATION process_{};
  BOOL started_ = FALSE;
  HANDLE output_read_ = nullptr;
  HANDLE input_write_ = nullptr;
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string output_;
};

// Raises the event on the host's console; the helper's exit code (0 when
// sent, else the system's error).
long raise_event(const Console_Host& host, const char* event) {
  // Without a console of its own: it attaches to the host's.
  return run("\"" + build_dir() + "/tests/windows/console_event_helper.exe\" " +
                 std::to_string(host.id()) + " " + event,
             DETACHED_PROCESS);
}

// How Windows delivers a console event to a process: a thread started in it
// at kernelbase's CtrlRoutine with the event as argument, which calls the
// process's handlers.
bool deliver_directly(const Console_Host& host, DWORD event) {
  // Through void*: GetProcAddress's type says nothing of the real one.
  const auto routine = reinterpret_cast<LPTHREAD_START_ROUTINE>(reinterpret_cast<void*>(
      ::GetProcAddress(::GetModuleHandleA("kernelbase.dll"), "CtrlRoutine")));
  if (routine == nullptr) return false;
  const HANDLE thread = ::CreateRemoteThread(host.process(), nullptr, 0, routine,
                                             reinterpret_cast<void*>(uintptr_t{event}), 0, nullptr);
  if (thread == nullptr) return false;
  ::CloseHandle(thread);
  return true;
}

// A host running on its console, and what a clean stop looks like.
class Host_Console_Events : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(host_.started()) << ::GetLastError();
    ASSERT_TRUE(host_.wait_for("tov-host: running")) << host_.output();
  }

  void expect_clean_stop() {
    EXPECT_TRUE(host_.wait_for("tov-host: stopping")) << host_.output();
    EXPECT_EQ(host_.wait_exit(), 0u) << host_.output();
    EXPECT_EQ(host_.output().find("failed with"), std::string::npos) << host_.output();
  }

  Console_Host host_;
};

TEST_F(Host_Console_Events, CtrlCStopsCleanly) {
  ASSERT_EQ(raise_event(host_, "ctrl-c"), 0);
  expect_clean_stop();
}

TEST_F(Host_Console_Events, CtrlBreakStopsCleanly) {
  const long raised = raise_event(host_, "ctrl-break");
  if (raised != 0) {
    // Wine 8 refuses to raise Ctrl-Break on a console (ERROR_INVALID_HANDLE)
    // whatever the process group; the host's handling is the same either way.
    std::printf(
        "console_event_helper: Ctrl-Break not raised (error %ld); delivered "
        "through CtrlRoutine instead\n",
        raised);
    ASSERT_TRUE(deliver_directly(host_, CTRL_BREAK_EVENT)) << ::GetLastError();
  }
  expect_clean_stop();
}

// The close event leaves the process only until its handler returns: the
// host must have stopped the service by then, and keeps its exit code.
TEST_F(Host_Console_Events, TheCloseEventStopsCleanly) {
  ASSERT_TRUE(deliver_directly(host_, CTRL_CLOSE_EVENT)) << ::GetLastError();
  expect_clean_stop();
}

// The same event as the user raises it, with the window's close button.
TEST_F(Host_Console_Events, ClosingTheConsoleWindowStopsCleanly) {
  if (qz::test::under_wine()) {
    GTEST_SKIP() << "Wine 8's console ends its processes when its window closes, without "
                    "the close event reaching their handlers";
  }
  ASSERT_EQ(raise_event(host_, "close"), 0);
  expect_clean_stop();
}

}  // namespace
