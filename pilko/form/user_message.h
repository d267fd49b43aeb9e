// Messages a user must see, not only a log reader: shown in a message box
// when there is a display to show it on. Standard error gets them from the
// caller as before.
#pragma once

#include <functional>
#include <string>

namespace qz::pilko::form {

// Shows `text` to the user with the installed box and waits until it is
// dismissed. The default box is a modal warning on the screen, shown only
// when the Qt platform has a display (not "offscreen" or "minimal") so that
// nothing ever waits for a user who cannot see it.
void show_user_message(const std::string& text);

// Replaces the box (tests record the text instead); null restores the
// default.
void set_user_message_box(std::function<void(const std::string&)> box);

// Whether the running Qt application shows its windows on a display.
bool has_visible_display();

}  // namespace qz::pilko::form
