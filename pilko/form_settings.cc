/*
 * Reads and writes the form's Top, Left, Height, Width and decimal count under one application and
 * section of the settings store. Reading converts each stored text with Variant::to_integer, and a
 * missing key is replaced by its default text. Saving hands all five values to a single store.save
 * call and reports a failure on standard error instead of throwing.
 */
#include "pilko/form_settings.h"

#include <algorithm>
#include <iostream>
#include <limits>
#include <utility>
#include <vector>

#include "pilko/form_controls.h"
#include "pilko/form_rules.h"
#include "pilko/platform/variant.h"

namespace qz::pilko {
namespace {

constexpr char k_application[] = "MySection";
constexpr char k_section[] = "LTov";
constexpr char k_key_top[] = "FormTop";
constexpr char k_key_left[] = "FormLeft";
constexpr char k_key_height[] = "FormHeight";
constexpr char k_key_width[] = "FormWidth";
constexpr char k_key_decimals[] = "DecNum";
constexpr int k_default_decimals = 2;

// Clamped to the int16_t range so that a value written now reads back into Form_Settings' 16-bit
// fields; 40000 is stored as 32767.
std::string int16_text(int value) {
  return std::to_string(std::clamp<int>(value, std::numeric_limits<int16_t>::min(),
                                        std::numeric_limits<int16_t>::max()));
}

}  // namespace

Form_Settings read_form_settings(const platform::Settings_Store& store) {
  auto read = [&store](const char* key, int fallback) {
    // The fallback goes in as text, so a missing key takes the same conversion path as a stored
    // one.
    return platform::Variant(store.get(k_application, k_section, key, std::to_string(fallback)))
        .to_integer();
  };
  Form_Settings s;
  s.top = read(k_key_top, 0);
  s.left = read(k_key_left, 0);
  s.height = read(k_key_height, k_form_full_height);
  s.width = read(k_key_width, k_form_default_width);
  s.decimals = static_cast<int16_t>(
      std::clamp<int>(read(k_key_decimals, k_default_decimals), 0, k_max_decimals));
  return s;
}

bool save_form_settings(const platform::Settings_Store& store, int top, int left, int height,
                        int width, int decimals) {
  const std::vector<std::pair<std::string, std::string>> values = {
      {k_key_top, int16_text(top)},
      {k_key_left, int16_text(left)},
      {k_key_height, int16_text(height)},
      {k_key_width, int16_text(width)},
      {k_key_decimals, std::to_string(decimals)},
  };
  std::string error;
  if (store.save(k_application, k_section, values, &error)) return true;
  std::cerr << "Pilko: the calculator's settings were not saved: " << error << '\n';
  return false;
}

}  // namespace qz::pilko
