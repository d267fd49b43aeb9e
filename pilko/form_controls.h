// The calculator form's controls as data every window toolkit builds from:
// name, index in its control array, kind, caption, position and size in
// twips, tooltip, picture and the key it is. A form creates one widget per
// entry and hands a click on it to Form_Keys::press with the entry's key
// and index.
#pragma once

#include <cstddef>

namespace qz::pilko {

enum class Control_Kind { edit, read_only, button, picture, scroll };

// The drawn 16x16 pictures of the picture buttons (none for the others).
enum class Form_Picture { none, up, down, copy, get_text, modify_text };

// What a click on a button does (none for boxes and the scroll bar).
enum class Form_Key {
  none,
  digit,     // comNum: index 0-9, 10 for the decimal point
  operate,   // comOperate: index into "+-*/()"
  function,  // comFunc: index into sin, cos, tan, sqr
  power,
  evaluate,
  clear,
  copy,
  up,
  down,
  more,
  get_text,
  modify_text,
  add,
  subtract,
  multiply,
  division,
  multi_add,
  multi_multiply,
};

struct Form_Control {
  const char* name;
  int index;  // in its control array; -1 for none
  Control_Kind kind;
  const char* caption;
  int left, top, width, height;  // twips
  const char* tooltip;
  Form_Picture picture;
  Form_Key key;
};

extern const Form_Control k_form_controls[];
extern const size_t k_form_control_count;

// The entry of control `name` with `index`; null for an unknown one.
const Form_Control* find_form_control(const char* name, int index = -1);

inline constexpr char k_form_caption[] = "PilkoV1.01";
// The window's Width before the settings are read.
inline constexpr int k_form_default_width = 5190;
// ExprText keeps this distance from the window's right edge.
inline constexpr int k_expr_right_margin = 375;
// The decimals' scroll bar runs from 0 (most decimals) to this.
inline constexpr int k_max_decimals = 8;

}  // namespace qz::pilko
