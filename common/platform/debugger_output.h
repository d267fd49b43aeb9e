// The debugger's output channel. A line written here reaches a developer only
// when a debugger watches the process; otherwise it goes nowhere, so leaving
// this output switched on costs nothing visible.
#pragma once

#include <string_view>

namespace qz::common::platform {

// Process id of the tracer named by a /proc status text ("TracerPid:" line),
// 0 when there is none or the text has no such line.
int tracer_pid(std::string_view status_text);

// Whether a tracer (a debugger, strace, ...) is attached to this process
// right now. Looked up afresh on every call: a debugger may come and go.
bool debugger_attached();

// Writes `line` unchanged to standard error while a debugger is attached,
// where the debugger shows it; does nothing otherwise. Safe from any thread;
// a line is passed in one write where the system allows.
void debugger_output(std::string_view line);

}  // namespace qz::common::platform
