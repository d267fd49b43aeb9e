#include "common/platform/debugger_output.h"

#include <windows.h>

#include <string>

namespace qz::common::platform {

// The /proc status text does not exist here; no tracer is named by it.
int tracer_pid(std::string_view) { return 0; }

bool debugger_attached() { return ::IsDebuggerPresent() != FALSE; }

void debugger_output(std::string_view line) {
  if (line.empty() || !debugger_attached()) return;
  // The debugger API takes a zero-terminated string.
  const std::string text(line);
  ::OutputDebugStringA(text.c_str());
}

}  // namespace qz::common::platform
