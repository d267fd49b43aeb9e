// Twips (1/1440 inch), the unit of every position and size of the form,
// and the window's nominal frame, in one place.
#pragma once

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

  // A window's Width and Height count its frame, as stored settings
  // expect: a nominal 120 twips across (borders) and 450 down (caption and
  // borders), whatever the window manager draws. Stored sizes thus keep
  // their meaning, and the compact height hides the keypad rows.
  static constexpr int k_frame_width = 120;
  static constexpr int k_frame_height = 450;

 private:
  double dpi_;
};

}  // namespace qz::pilko::form
