// The calculator form's placement and number of decimals in the settings
// store ("MySection", "LTov"), read at load and written at close by every
// window toolkit's form alike.
#pragma once

#include <cstdint>
#include <string>

#include "pilko/platform/settings_store.h"

namespace qz::pilko {

struct Form_Settings {
  int16_t top = 0;  // twips
  int16_t left = 0;
  int16_t height = 0;
  int16_t width = 0;
  int16_t decimals = 0;  // 0 to k_max_decimals
};

// The stored values, defaults for missing keys; a stored number of
// decimals outside the scroll bar's range is brought into it. Raises
// Automation_Error ("Type mismatch" or "Overflow") when a stored value does
// not convert to a 16-bit integer.
Form_Settings read_form_settings(const platform::Settings_Store& store);

// Writes the window's placement in twips (each brought into 16 bits) and
// the number of decimals. A failure is told on the standard error and
// returns false: closing goes on, and the next load uses what was stored
// before.
bool save_form_settings(const platform::Settings_Store& store, int top, int left, int height,
                        int width, int decimals);

}  // namespace qz::pilko
