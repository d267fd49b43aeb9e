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

#include "pilko/platform/settings_store.h"

namespace qz::pilko {
class clsTov;
}

namespace qz::pilko::win32 {

struct HistEntry {
  std::string Expr;    // the expression box text
  std::string Result;  // the formatted result
};

class TovForm {
 public:
  // Creates the window, hidden; load() must follow before it is shown.
  // Throws std::runtime_error when the window cannot be created.
  explicit TovForm(platform::Settings_Store settings = platform::Settings_Store());
  ~TovForm();
  TovForm(const TovForm&) = delete;
  TovForm& operator=(const TovForm&) = delete;

  // Load: resets the boxes and the history, reads the placement and the
  // decimals from the settings and applies them. Raises Automation_Error
  // when a stored value does not convert to a 16-bit integer; defaults
  // apply only to missing keys.
  void load();
  void show();

  // The sound of a failed "=" (the system beep unless replaced).
  void set_beep(std::function<void()> beep) { beep_ = std::move(beep); }
  // Called once the window is gone (closed by the user or by WM_CLOSE).
  void set_on_destroyed(std::function<void()> done) { on_destroyed_ = std::move(done); }

  HWND window() const { return window_; }
  // The child window of control `name` ("ExprText", "comNum" with its
  // index, ...); null for an unknown one.
  HWND control(const char* name, int index = -1) const;
  static int control_id(const char* name, int index = -1);

  bool bEvaluated() const { return bEvaluated_; }
  int16_t HistCount() const { return HistCount_; }
  int16_t HistPos() const { return HistPos_; }
  const std::vector<HistEntry>& Hist() const { return Hist_; }

  // The window's Top, Left, Width and Height in twips.
  int top_twips() const;
  int left_twips() const;
  int width_twips() const;
  int height_twips() const;
  int to_pixels(int twips) const;
  int to_twips(int pixels) const;

  static constexpr int k_full_height = 4215;
  static constexpr int k_compact_height = 2550;
  static constexpr int k_more_width = 5310;

 private:
  static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM w, LPARAM l);
  LRESULT handle(UINT message, WPARAM w, LPARAM l);
  void build();
  void command(int id);
  void set_height_twips(int twips);
  void set_width_twips(int twips);
  std::string text(HWND control) const;
  void set_text(HWND control, const std::string& text);
  std::string expr() const;
  void set_expr(const std::string& text);
  std::string result_number_text() const;
  void continue_from_result();
  void pick_in_drawing(const std::function<void()>& operation);
  void save_settings();

  void comNum_Click(int Index);
  void comOperate_Click(int Index);
  void comPower_Click();
  void comFunc_Click(int Index);
  void comEvaluate_Click();
  void comCE_Click();
  void comCopy_Click();
  void comUp_Click();
  void comDown_Click();
  void comMore_Click();
  void VSDec_Change(int value);
  void comGet_Click();
  void comModify_Click();
  void fetch_expression(std::string (clsTov::*operation)());

  platform::Settings_Store settings_;
  std::function<void()> beep_;
  std::function<void()> on_destroyed_;
  HWND window_ = nullptr;
  HWND tooltips_ = nullptr;
  HFONT font_ = nullptr;
  std::vector<HBITMAP> pictures_;
  int dpi_ = 96;

  bool bEvaluated_ = false;
  std::vector<HistEntry> Hist_;
  int16_t HistCount_ = 0;
  int16_t HistPos_ = 0;
  int16_t nTop_ = 0;
  int16_t nLeft_ = 0;
  int16_t nHeight_ = 0;
  int16_t nWidth_ = 0;
};

}  // namespace qz::pilko::win32
