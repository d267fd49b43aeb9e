// The calculator form's decisions that depend on no window toolkit, so that
// every form (the Qt window here, a Win32 dialog elsewhere) makes them the
// same way: sizes and the folded state at any DPI, how much the expression
// box holds, which result texts may be written into a drawing, and where a
// second window goes beside the calculator.
#pragma once

#include <cstddef>
#include <string_view>

namespace qz::pilko {

// Window Height and Width in twips (1/1440 inch), as the settings store
// them: full height shows every row, compact height (folded) hides the
// keypad rows; comMore sets the width.
inline constexpr int k_form_full_height = 4215;
inline constexpr int k_form_compact_height = 2550;
inline constexpr int k_form_more_width = 5310;

// A window's Width and Height count its frame, as stored settings expect:
// a nominal 120 twips across (borders) and 450 down (caption and borders),
// whatever the window manager draws. Stored sizes thus keep their meaning.
inline constexpr int k_form_frame_width = 120;
inline constexpr int k_form_frame_height = 450;

// Twips and pixels at `dpi` logical dots per inch (96 when not positive),
// rounded to the nearest.
int twips_to_pixels(int twips, double dpi);
int pixels_to_twips(int pixels, double dpi);

// The client-area height in pixels that a window Height of `height_twips`
// gives (at least 1). `frame_twips` is the part of Height that is not
// client area: the nominal frame where the toolkit cannot tell the real
// one (Qt), 0 where the pixels measured include the real frame (a Win32
// window's rectangle).
int client_height_pixels(int height_twips, double dpi, int frame_twips = k_form_frame_height);

// Whether a window whose client area is `client_height` pixels high is
// folded: no taller than the compact height at this DPI. Compared in
// pixels, because twips read back from pixels are off by up to a pixel's
// worth (at 100 dpi the compact height reads back as 2552).
bool is_folded(int client_height, double dpi, int frame_twips = k_form_frame_height);

// The expression box's limit in characters (as edit boxes count them,
// UTF-16 units). An edit box's default (32,767) cut a 连加 over ~4,000
// picked texts mid-number; 1 Mi holds some 100,000 texts, and the
// evaluator is linear in the length.
inline constexpr size_t k_expr_max_length = size_t{1} << 20;

// Shown in the result box (with a beep) when a text would not fit the
// expression box; the box keeps what it had.
inline constexpr char k_text_expr_too_long[] = "错误!表达式太长";

// Told (in a message box) before the description of a stored setting that
// does not convert, when the form cannot be shown.
inline constexpr char k_text_settings_unreadable[] = "计算器的设置无法读取：";

bool expression_fits(size_t length);
// Whether the UTF-8 `text` fits, counted in the box's UTF-16 units.
bool expression_text_fits(std::string_view text);

// Whether the result box's text may be written into a drawing: only a
// number in the user's punctuation (what "=" shows). An error description
// such as "错误!缺少')'" is refused, since writing it would corrupt the
// drawing.
bool is_writable_result(std::string_view result_text);

struct Screen_Rect {
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
};

// Where a window of `width` x `height` goes beside `anchor` (the
// calculator's frame) inside `available` (the screen's available area):
// `gap` to the right of the anchor at its top when it fits there, else to
// its left when it fits there, else on the side with more room; always
// moved (and if larger, shrunk) into the available area, so that nothing
// of it, its status line included, is off screen.
Screen_Rect place_beside(const Screen_Rect& anchor, int width, int height, int gap,
                         const Screen_Rect& available);

}  // namespace qz::pilko
