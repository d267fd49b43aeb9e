// What the calculator's key logic (Form_Keys) asks of a window: its boxes,
// browse keys, size, clipboard, sound and hiding while the user picks in
// the drawing. Each toolkit's form implements it with its own calls and
// decides nothing itself.
#pragma once

#include <functional>
#include <string>

namespace qz::pilko {

class Form_View {
 public:
  // The expression box's text, and replacing it (Form_Keys checks first
  // that the text fits, form_rules.h).
  virtual std::string expr() const = 0;
  virtual void show_expr(const std::string& text) = 0;
  // The result box's text, and replacing it so that it shows from its
  // start: a number is read from the left ("10^20" is no "000…0.00").
  virtual std::string result() const = 0;
  virtual void show_result(const std::string& text) = 0;
  virtual void enable_up(bool enabled) = 0;
  virtual void enable_down(bool enabled) = 0;
  // txtDec's text, and the decimals' scroll bar.
  virtual void show_decimals(int decimals) = 0;
  virtual int decimals_shown() const = 0;
  virtual void set_scroll_position(int position) = 0;
  // comMore's caption.
  virtual void show_more_caption(const char* caption) = 0;
  // Whether the window is folded (is_folded, compared in pixels); its
  // Top, Left, Width and Height in twips, and setting them.
  virtual bool folded() const = 0;
  virtual int top_twips() const = 0;
  virtual int left_twips() const = 0;
  virtual int width_twips() const = 0;
  virtual int height_twips() const = 0;
  // Top first, then Left.
  virtual void move_twips(int top, int left) = 0;
  virtual void set_height_twips(int twips) = 0;
  virtual void set_width_twips(int twips) = 0;
  // Puts `text` on the clipboard, replacing what was there.
  virtual void copy(const std::string& text) = 0;
  virtual void beep() = 0;
  // Runs `operation` with the window out of the way, showing it again
  // afterwards even when the operation fails.
  virtual void pick_in_drawing(const std::function<void()>& operation) = 0;

 protected:
  ~Form_View() = default;
};

}  // namespace qz::pilko
