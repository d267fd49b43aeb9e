// Windows: the viewer holds a named mutex and owns a window; each record is
// one copy-data message to that window.
#include "common/platform/debug_viewer_link.h"

#include <windows.h>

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

}  // namespace

Viewer_Link open_viewer_link(const std::string& endpoint) {
  if (endpoint.empty()) return k_no_viewer_link;
  // The viewer holds the mutex while it runs: creating it tells whether it
  // does. A mutex created here (no viewer) goes again with the handle.
  HANDLE mutex = ::CreateMutexW(nullptr, TRUE, wide(endpoint + "Mutex").c_str());
  const bool running = ::GetLastError() == ERROR_ALREADY_EXISTS;
  if (mutex != nullptr) ::CloseHandle(mutex);
  if (!running) return k_no_viewer_link;
  HWND window = ::FindWindowW(wide(endpoint).c_str(), nullptr);
  if (window == nullptr) return k_no_viewer_link;
  return reinterpret_cast<Viewer_Link>(window);
}

Viewer_Delivery deliver_to_viewer(Viewer_Link link, const std::vector<unsigned char>& record) {
  COPYDATASTRUCT copy{};
  copy.dwData = 0;
  copy.cbData = static_cast<DWORD>(record.size());
  // The receiver reads the record; nothing writes through this pointer.
  copy.lpData = const_cast<unsigned char*>(record.data());
  DWORD_PTR answer = 0;
  ::SetLastError(ERROR_SUCCESS);
  const LRESULT sent = ::SendMessageTimeoutW(reinterpret_cast<HWND>(link), WM_COPYDATA, 0,
                                             reinterpret_cast<LPARAM>(&copy), SMTO_NORMAL,
                                             k_send_timeout_ms, &answer);
  if (sent != 0) return Viewer_Delivery::delivered;
  // A window that is gone is forgotten; a slow one keeps its place.
  if (::GetLastError() == ERROR_INVALID_WINDOW_HANDLE) return Viewer_Delivery::gone;
  return Viewer_Delivery::busy;
}

// The window belongs to the viewer: there is nothing to let go.
void close_viewer_link(Viewer_Link) {}

}  // namespace qz::common::platform
