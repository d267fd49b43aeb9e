// The debug-viewer channel against a viewer window of this test: the mutex
// says it runs, the window class finds it, and each line arrives as one
// copy-data message carrying the exact record.
#include <windows.h>
// windows.h first.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/platform/debug_viewer.h"
#include "common/platform/performance_counter.h"
#include "common/platform/thread_cpu_clock.h"

namespace {

using namespace qz::common::platform;

// Everything the viewer window has received. The window's thread appends to it and the test thread
// reads it, so both vectors are guarded by the mutex. They grow in step, one entry per WM_COPYDATA
// message.
struct Received {
  std::mutex mutex;
  std::vector<std::vector<unsigned char>> records;
  std::vector<ULONG_PTR> tags;
};
Received g_received;

// Runs on the viewer's thread. It copies each WM_COPYDATA payload out before returning, because
// lpData is only valid while the message is being handled, and returns TRUE so the sender sees it
// as accepted. Every other message, WM_CLOSE included, goes to the default procedure, which
// destroys the window on WM_CLOSE.
LRESULT CALLBACK viewer_procedure(HWND window, UINT message, WPARAM w, LPARAM l) {
  if (message == WM_COPYDATA) {
    const auto* copy = reinterpret_cast<const COPYDATASTRUCT*>(l);
    const auto* bytes = static_cast<const unsigned char*>(copy->lpData);
    std::lock_guard<std::mutex> lock(g_received.mutex);
    g_received.records.emplace_back(bytes, bytes + copy->cbData);
    g_received.tags.push_back(copy->dwData);
    return TRUE;
  }
  return ::DefWindowProcW(window, message, w, l);
}

// A stand-in viewer: the named mutex held, a window of the class, a thread
// pumping its messages.
class Fake_Viewer {
 public:
  // Creates the mutex already owned, so a channel looking for it finds a viewer. It then blocks
  // until the thread has made the window, so window() is settled before any test reads it; it is
  // null if creation failed.
  explicit Fake_Viewer(const std::wstring& name) : name_(name) {
    mutex_ = ::CreateMutexW(nullptr, TRUE, (name + L"Mutex").c_str());
    thread_ = std::thread([this] { run(); });
    std::unique_lock<std::mutex> lock(state_);
    ready_.wait(lock, [this] { return started_; });
  }
  // Closing first ends the pump loop in run(), without which the join would never return.
  ~Fake_Viewer() {
    close_window();
    thread_.join();
    ::CloseHandle(mutex_);
  }
  // SendMessageW waits until the window's own thread has handled WM_CLOSE, so the window is
  // destroyed when this returns and later sends to it fail.
  void close_window() {
    if (window_ != nullptr) ::SendMessageW(window_, WM_CLOSE, 0, 0);
  }
  HWND window() const { return window_; }

 private:
  // A window belongs to the thread that creates it, and only that thread's message loop delivers
  // to it. Registration, creation and pumping therefore all happen here.
  void run() {
    WNDCLASSW type{};
    type.lpfnWndProc = &viewer_procedure;
    type.hInstance = ::GetModuleHandleW(nullptr);
    type.lpszClassName = name_.c_str();
    ::RegisterClassW(&type);
    // An ordinary hidden window: a message-only one cannot be found by class.
    window_ = ::CreateWindowW(name_.c_str(), L"viewer", WS_OVERLAPPED, 0, 0, 10, 10, nullptr,
                              nullptr, type.hInstance, nullptr);
    {
      std::lock_guard<std::mutex> lock(state_);
      started_ = true;
    }
    ready_.notify_all();
    MSG message;
    // Nothing posts WM_QUIT, so the loop also checks after each dispatch whether the window has
    // been destroyed.
    while (window_ != nullptr && ::GetMessageW(&message, nullptr, 0, 0) > 0) {
      ::TranslateMessage(&message);
      ::DispatchMessageW(&message);
      if (!::IsWindow(window_)) break;
    }
    window_ = nullptr;
  }

  std::wstring name_;
  HANDLE mutex_ = nullptr;
  HWND window_ = nullptr;
  std::thread thread_;
  std::mutex state_;
  std::condition_variable ready_;
  bool started_ = false;
};

// The process id keeps viewer names apart between test processes running at once.
std::wstring unique_name() { return L"ZefTestViewer" + std::to_wstring(::GetCurrentProcessId()); }
// Casts each wide unit to one char, which is exact only for ASCII text such as unique_name's.
std::string narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

TEST(Debug_Viewer_Windows_Test, ViewerWindowReceivesTheExactRecord) {
  const std::wstring name = unique_name();
  Fake_Viewer viewer(name);
  ASSERT_NE(viewer.window(), nullptr);
  Debug_Viewer channel(narrow(name));
  const std::string line = "warn: disk almost full\n";
  ASSERT_EQ(channel.send(4, line), k_viewer_sent);
  {
    std::lock_guard<std::mutex> lock(g_received.mutex);
    ASSERT_EQ(g_received.records.size(), 1u);
    EXPECT_EQ(g_received.records[0], debug_viewer_record(4, line));
    EXPECT_EQ(g_received.tags[0], 0u);
    // The record is the text plus 36 bytes: for this 23-byte line, 59.
    EXPECT_EQ(g_received.records[0].size(), line.size() + 36);
  }
  // The limit: 63964 bytes of text are not sent, 63963 are.
  EXPECT_EQ(channel.send(2, std::string(63964, 'x')), k_viewer_too_long);
  EXPECT_EQ(channel.send(2, std::string(63963, 'x')), k_viewer_sent);

  // Once the window is gone, the send fails and the channel stays off.
  viewer.close_window();
  // The first send after the window is gone reports the failure; from then on the channel treats
  // the viewer as absent and the second send reports that instead.
  EXPECT_EQ(channel.send(2, "gone"), k_viewer_send_failed);
  EXPECT_EQ(channel.send(2, "gone"), k_viewer_absent);
}

TEST(Debug_Viewer_Windows_Test, NoMutexMeansNoViewer) {
  // No process holds a mutex of this name, so the channel reports the viewer absent.
  Debug_Viewer channel(narrow(unique_name()) + "Absent");
  EXPECT_EQ(channel.send(2, "nobody"), k_viewer_absent);
}

TEST(Thread_Times_Windows_Test, BusyThreadsTimeGrowsAndEndedThreadIsNotRead) {
  Thread_Cpu_Clock clock;
  std::mutex mutex;
  std::condition_variable changed;
  bool captured = false;
  bool done = false;
  // The worker takes a clock of its own thread, spins to use CPU, then waits for done so it is
  // still alive while the test samples it.
  std::thread worker([&] {
    {
      std::lock_guard<std::mutex> lock(mutex);
      clock = Thread_Cpu_Clock::of_current_thread();
      captured = true;
    }
    changed.notify_all();
    // Spin for 200 ms of wall time on the performance counter.
    const int64_t end = performance_counter() + performance_frequency() / 5;
    // volatile keeps the spin loop from being optimised away.
    volatile uint64_t sink = 0;
    while (performance_counter() < end) sink = sink + 1;
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] { return done; });
  });
  {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] { return captured; });
  }
  Thread_Times first;
  ASSERT_TRUE(clock.sample(first));
  // The worker spins for part of these 300 ms, so its kernel plus user time must have grown
  // between the samples.
  Sleep(300);
  Thread_Times second;
  ASSERT_TRUE(clock.sample(second));
  EXPECT_GT(second.kernel + second.user, first.kernel + first.user);
  {
    std::lock_guard<std::mutex> lock(mutex);
    done = true;
  }
  changed.notify_all();
  worker.join();
  Thread_Times after;
  // The worker has been joined, so sampling its ended thread fails; a default-constructed clock
  // fails as well.
  EXPECT_FALSE(clock.sample(after));
  EXPECT_FALSE(Thread_Cpu_Clock().sample(after));
}

}  // namespace
