// Sends a console event to the processes of another process's console, the
// way a user at that console would:
//   console_event_helper <process id> ctrl-c|ctrl-break|close
// A process can only raise events on the console it is attached to, and it
// receives the Ctrl-C it raises itself, so this runs apart from the test
// (which keeps its own standard streams) and ignores Ctrl-C. Exits 0 once the
// event is sent, otherwise with the system's error code.
#include <windows.h>

#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
  if (argc != 3) return 1000;
  const DWORD process = std::strtoul(argv[1], nullptr, 10);
  if (!::AttachConsole(process)) return static_cast<int>(::GetLastError());
  ::SetConsoleCtrlHandler(nullptr, TRUE);
  BOOL sent = FALSE;
  if (std::strcmp(argv[2], "ctrl-c") == 0) {
    // Group 0: every process of the console. A process in a group of its
    // own ignores Ctrl-C unless it asks for it.
    sent = ::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
  } else if (std::strcmp(argv[2], "ctrl-break") == 0) {
    sent = ::GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, 0);
  } else if (std::strcmp(argv[2], "close") == 0) {
    // What the window's close button does.
    const HWND window = ::GetConsoleWindow();
    sent = window != nullptr && ::PostMessageW(window, WM_CLOSE, 0, 0);
    if (window == nullptr) ::SetLastError(ERROR_INVALID_WINDOW_HANDLE);
  } else {
    return 1001;
  }
  const int result = sent ? 0 : static_cast<int>(::GetLastError());
  // Leaves the console before the event reaches this process.
  ::FreeConsole();
  return result;
}
