// The process's Qt widget application, for the windows the component
// shows from inside a host that may not have one.
#pragma once

#include <string>

namespace qz::pilko::form {

// Creates a QApplication when the process has no Qt application object
// yet (it then lives as long as the process). Raises Automation_Error
// "No display to show <what> on" when there is no display, and another
// when the process's Qt application cannot show widgets.
void ensure_application(const std::string& what);

}  // namespace qz::pilko::form
