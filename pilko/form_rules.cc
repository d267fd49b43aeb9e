/*
 * Turns the settings' twip sizes into pixels at any DPI and makes the form's toolkit-free
 * decisions: folding, expression length, writable results and placement beside the calculator.
 * Every pixel conversion goes through usable(), so a zero or negative DPI counts as 96.
 */
#include "pilko/form_rules.h"

#include <algorithm>
#include <cmath>

#include "pilko/platform/number_conversion.h"

namespace qz::pilko {
namespace {

constexpr double k_twips_per_inch = 1440;
constexpr double k_default_dpi = 96;

double usable(double dpi) { return dpi > 0 ? dpi : k_default_dpi; }

}  // namespace

int twips_to_pixels(int twips, double dpi) {
  // Example: 2550 twips at 96 dpi is 2550 * 96 / 1440 = 170 pixels; halves round away from zero.
  return static_cast<int>(std::lround(twips * usable(dpi) / k_twips_per_inch));
}

int pixels_to_twips(int pixels, double dpi) {
  return static_cast<int>(std::lround(pixels * k_twips_per_inch / usable(dpi)));
}

int client_height_pixels(int height_twips, double dpi, int frame_twips) {
  // The frame comes off before converting: 4215 - 450 = 3765 twips is 251 pixels at 96 dpi, and a
  // Height no taller than the frame yields 1.
  return std::max(1, twips_to_pixels(height_twips - frame_twips, dpi));
}

bool is_folded(int client_height, double dpi, int frame_twips) {
  // With the default frame the limit is 2550 - 450 = 2100 twips, which is 140 pixels at 96 dpi.
  return client_height <= client_height_pixels(k_form_compact_height, dpi, frame_twips);
}

bool expression_fits(size_t length) { return length <= k_expr_max_length; }

bool expression_text_fits(std::string_view text) {
  // Every byte that starts a character is a unit; four-byte sequences
  // (beyond the basic plane) are two.
  size_t units = 0;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // Continuation bytes (10xxxxxx) add nothing, so "a", a three-byte character and a four-byte
    // one count 1 + 1 + 2 = 4.
    if ((byte & 0xC0) != 0x80) units += byte >= 0xF0 ? 2 : 1;
  }
  return expression_fits(units);
}

bool is_writable_result(std::string_view result_text) {
  return platform::text_to_double(result_text).error == 0;
}

Screen_Rect place_beside(const Screen_Rect& anchor, int width, int height, int gap,
                         const Screen_Rect& available) {
  Screen_Rect r;
  // Shrinking first keeps available_right - r.width at or above available.left, the ordered range
  // that std::clamp below requires.
  r.width = std::min(width, available.width);
  r.height = std::min(height, available.height);
  const int available_right = available.left + available.width;
  const int right_side = anchor.left + anchor.width + gap;
  const int left_side = anchor.left - gap - r.width;
  const int room_right = available_right - right_side;
  const int room_left = anchor.left - gap - available.left;
  // Example: anchor left 500, width 300, gap 10, available 0 to 1000, window 400 wide: 190 of room
  // to the right and 490 to the left, so left becomes 90.
  if (room_right >= r.width) {
    r.left = right_side;
  } else if (room_left >= r.width) {
    r.left = left_side;
  } else {
    r.left = room_right >= room_left ? right_side : left_side;
  }
  r.top = anchor.top;
  r.left = std::clamp(r.left, available.left, available_right - r.width);
  r.top = std::clamp(r.top, available.top, available.top + available.height - r.height);
  return r;
}

}  // namespace qz::pilko
