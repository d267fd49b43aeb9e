// ShowTovForm on Windows: the form's single instance, created on first use
// and shown without blocking the caller.
#pragma once

#include <functional>
#include <string>

namespace qz::pilko::win32 {

class TovForm;

// Shows the form, creating and loading it first when there is none. A load
// that fails (a stored setting that does not convert) is shown to the user
// in a message box and raised as Automation_Error to the caller.
void show_tov_form();
// The form while it exists; null otherwise.
TovForm* current_form();
// Makes show_tov_form modTov's form opener.
void install_form();
// How load errors are shown (a message box unless replaced; tests replace
// it, as nobody would close the box).
void set_error_box(std::function<void(const std::string& message)> box);

}  // namespace qz::pilko::win32
