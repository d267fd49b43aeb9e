// Twips (1/1440 inch), the unit of every position and size of the form,
// and the window's nominal frame, in one place.
#pragma once

#include "pilko/form_rules.h"

class QWidget;

namespace qz::pilko::form {

class Twips {
 public:
  // 15 twips per pixel at 96 logical dots per inch.
  explicit Twips(double logical_dpi) : dpi_(logical_dpi > 0 ? logical_dpi : 96) {}
  // The logical DPI of the screen `widget` is on (the primary screen for
  // null or a widget not yet shown).
  static Twips of_screen(const QWidget* widget);

  int to_pixels(int twips) const;
  int to_twips(int pixels) const;

  // A window's Width and Height count a nominal frame (form_rules.h).
  static constexpr int k_frame_width = k_form_frame_width;
  static constexpr int k_frame_height = k_form_frame_height;

  double dpi() const { return dpi_; }

 private:
  double dpi_;
};

}  // namespace qz::pilko::form
