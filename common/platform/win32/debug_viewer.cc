#include "common/platform/debug_viewer.h"

#include <windows.h>

#include <utility>

#include "common/platform/utf16.h"

namespace qz::common::platform {
namespace {

// A viewer that takes longer than this for one line loses the line instead
// of stalling the logging thread indefinitely (a hung viewer would otherwise
// hold every logging thread of the process).
constexpr UINT k_send_timeout_ms = 1000;

std::wstring wide(const std::string& text) {
  const std::u16string units = utf8_to_utf16(text);
  return std::wstring(units.begin(), units.end());
}

HWND window_of(intptr_t value) { return reinterpret_cast<HWND>(value); }

}  // namespace

Debug_Viewer::Debug_Viewer(std::string endpoint) : endpoint_(std::move(endpoint)) {}

Debug_Viewer::~Debug_Viewer() {
  std::lock_guard<std::mutex> hold(mutex_);
  forget();
}

Debug_Viewer& Debug_Viewer::process() {
  static Debug_Viewer channel(k_debug_viewer_endpoint);
  return channel;
}

void Debug_Viewer::use_endpoint(std::string endpoint) {
  std::lock_guard<std::mutex> hold(mutex_);
  forget();
  endpoint_ = std::move(endpoint);
  discovered_ = false;
}

void Debug_Viewer::forget() { socket_ = -1; }

void Debug_Viewer::discover() {
  discovered_ = true;
  if (endpoint_.empty()) return;
  // The viewer holds the mutex while it runs: creating it tells whether it
  // does. A mutex created here (no viewer) goes again with the handle.
  HANDLE mutex = ::CreateMutexW(nullptr, TRUE, wide(endpoint_ + "Mutex").c_str());
  const bool running = ::GetLastError() == ERROR_ALREADY_EXISTS;
  if (mutex != nullptr) ::CloseHandle(mutex);
  if (!running) return;
  HWND window = ::FindWindowW(wide(endpoint_).c_str(), nullptr);
  if (window != nullptr) socket_ = reinterpret_cast<intptr_t>(window);
}

int Debug_Viewer::send(int32_t level, std::string_view text) {
  std::lock_guard<std::mutex> hold(mutex_);
  if (!discovered_) discover();
  if (socket_ == -1) return k_viewer_absent;
  if (text.size() + k_debug_viewer_overhead >= k_debug_viewer_limit) return k_viewer_too_long;

  std::vector<unsigned char> record = debug_viewer_record(level, text);
  COPYDATASTRUCT copy{};
  copy.dwData = 0;
  copy.cbData = static_cast<DWORD>(record.size());
  copy.lpData = record.data();
  DWORD_PTR answer = 0;
  ::SetLastError(ERROR_SUCCESS);
  const LRESULT sent =
      ::SendMessageTimeoutW(window_of(socket_), WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&copy),
                            SMTO_NORMAL, k_send_timeout_ms, &answer);
  if (sent != 0) return k_viewer_sent;
  // A window that is gone is forgotten; a slow one keeps its place.
  if (::GetLastError() == ERROR_INVALID_WINDOW_HANDLE) forget();
  return k_viewer_send_failed;
}

}  // namespace qz::common::platform
