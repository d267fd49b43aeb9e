// TovForm as a plain Win32 window (Windows build only; the Linux build's
// is Qt): the expression box, keypad, function keys, drawing operations,
// "=" with a browsable history, the number of decimals and the compact
// height. Positions and sizes are the form's twips turned into pixels with
// the screen's DPI; texts are UTF-16. Its placement and decimals live in
// the settings store ("MySection", "LTov").
//
// Used on the thread that created it, which must pump messages (the CAD
// program's, or the caller's own loop). Every control's window has the
// control id of its entry in control_id(), so that tests and tools can
// drive it with WM_COMMAND and read it with GetWindowText.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "pilko/form_keys.h"
#include "pilko/form_rules.h"
#include "pilko/form_view.h"
#include "pilko/platform/settings_store.h"

namespace qz::pilko::win32 {

using pilko::HistEntry;

// The keys' logic is Form_Keys'; the window only shows and measures.
class TovForm : private Form_View {
 public:
  // Creates the window, hidden; load() must follow before it is shown.
  // `dpi`, when positive, replaces the screen's logical DPI for every
  // twips conversion (tests show the window as at another DPI). Throws
  // std::runtime_error when the window cannot be created.
  explicit TovForm(platform::Settings_Store settings = platform::Settings_Store(), double dpi = 0);
  ~TovForm();
  TovForm(const TovForm&) = delete;
  TovForm& operator=(const TovForm&) = delete;

  // Load: resets the boxes and the history, reads the placement and the
  // decimals from the settings and applies them. Raises Automation_Error
  // when a stored value does not convert to a 16-bit integer; defaults
  // apply only to missing keys.
  void load();
  void show();

  // The sound of a failed "=" or a refused key (the system beep unless
  // replaced).
  void set_beep(std::function<void()> beep) { beep_ = std::move(beep); }
  // Called once the window is gone (closed by the user or by WM_CLOSE).
  void set_on_destroyed(std::function<void()> done) { on_destroyed_ = std::move(done); }

  HWND window() const { return window_; }
  // The child window of control `name` ("ExprText", "comNum" with its
  // index, ...); null for an unknown one.
  HWND control(const char* name, int index = -1) const;
  static int control_id(const char* name, int index = -1);

  bool bEvaluated() const { return keys_.bEvaluated(); }
  int16_t HistCount() const { return keys_.HistCount(); }
  int16_t HistPos() const { return keys_.HistPos(); }
  const std::vector<HistEntry>& Hist() const { return keys_.Hist(); }

  // The window's Top, Left, Width and Height in twips (the window's
  // rectangle, its real frame included).
  int top_twips() const override;
  int left_twips() const override;
  int width_twips() const override;
  int height_twips() const override;
  // Whether the window is folded to its compact height (form_rules.h).
  bool folded() const override;
  int to_pixels(int twips) const;
  int to_twips(int pixels) const;

  static constexpr int k_full_height = k_form_full_height;
  static constexpr int k_compact_height = k_form_compact_height;
  static constexpr int k_more_width = k_form_more_width;

 private:
  static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM w, LPARAM l);
  // Enter in the expression box is "=".
  static LRESULT CALLBACK expression_box(HWND box, UINT message, WPARAM w, LPARAM l, UINT_PTR id,
                                         DWORD_PTR form);
  LRESULT handle(UINT message, WPARAM w, LPARAM l);
  void build();
  void scrolled(WPARAM w);
  std::string text(HWND control) const;
  void set_text(HWND control, const std::string& text);
  // Typing or pasting past the box's limit is taken back, not cut.
  void expression_changed();

  // Form_View
  void set_height_twips(int twips) override;
  void set_width_twips(int twips) override;
  std::string expr() const override;
  void show_expr(const std::string& text) override;
  std::string result() const override;
  void show_result(const std::string& text) override;
  void enable_up(bool enabled) override;
  void enable_down(bool enabled) override;
  void show_decimals(int decimals) override;
  int decimals_shown() const override;
  void set_scroll_position(int position) override;
  void move_twips(int top, int left) override;
  void show_more_caption(const char* caption) override;
  void copy(const std::string& text) override;
  void beep() override { beep_(); }
  // Hides the window while the user picks in the drawing.
  void pick_in_drawing(const std::function<void()>& operation) override;

  platform::Settings_Store settings_;
  std::function<void()> beep_;
  std::function<void()> on_destroyed_;
  HWND window_ = nullptr;
  HWND tooltips_ = nullptr;
  HFONT font_ = nullptr;
  std::vector<HBITMAP> pictures_;
  double dpi_ = 96;
  // The expression box's last text within the limit, and its selection.
  std::wstring fitting_expr_;
  DWORD fitting_start_ = 0;
  DWORD fitting_end_ = 0;
  // Set while the box is put back, whose change is no edit.
  bool restoring_ = false;

  Form_Keys keys_{*this};
};

}  // namespace qz::pilko::win32
