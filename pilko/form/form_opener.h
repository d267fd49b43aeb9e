// The single calculator window of the process, as clsTov::ShowTovForm
// shows it.
#pragma once

namespace qz::pilko::form {

class TovForm;

// Shows the form without blocking, creating it (and a Qt application
// object when the process has none) on first use; an open form is raised.
// Raises Automation_Error when no window can be shown (no display, or a
// non-widget Qt application) or when a stored setting does not convert;
// the latter is also shown to the user (user_message.h).
// The window is destroyed when closed and loads afresh the next time.
// Events are delivered by whoever runs the Qt event loop.
void show_tov_form();

// The open form, or null.
TovForm* current_form();

// Makes clsTov::ShowTovForm show this form.
void install();

}  // namespace qz::pilko::form
