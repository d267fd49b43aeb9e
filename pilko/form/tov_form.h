// TovForm, the calculator window: an expression box driven by a keypad,
// function keys and drawing operations, "=" with a browsable history, the
// number of decimals, and a compact height that hides the keypad. Its
// placement and decimals live in the settings store ("MySection", "LTov").
//
// Qt widgets on the thread that owns the application object. Every control
// is a child named after its control ("ExprText", "comNum(7)" for index 7
// of a control array, ...), so that tests and tools can find it.
#pragma once

#include <QString>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "pilko/form/twips.h"
#include "pilko/form_rules.h"
#include "pilko/platform/settings_store.h"

class QLineEdit;
class QPushButton;
class QScrollBar;

namespace qz::pilko {
class clsTov;
}

namespace qz::pilko::form {

struct HistEntry {
  std::string Expr;    // the expression box text
  std::string Result;  // the formatted result
};

class TovForm : public QWidget {
 public:
  // Builds the window; load() must follow before it is shown. `dpi`, when
  // positive, replaces the screen's logical DPI for every twips conversion
  // (tests show the window as at another DPI).
  explicit TovForm(platform::Settings_Store settings = platform::Settings_Store(), double dpi = 0);
  ~TovForm() override;

  // Load: resets the boxes and the history, reads the placement and the
  // decimals from the settings and applies them. Raises Automation_Error
  // ("Type mismatch" or "Overflow") when a stored value does not convert to
  // a 16-bit integer; defaults apply only to missing keys.
  void load();

  // The sound of a failed "=" or a refused key; QApplication::beep unless
  // replaced.
  void set_beep(std::function<void()> beep) { beep_ = std::move(beep); }

  bool bEvaluated() const { return bEvaluated_; }
  int16_t HistCount() const { return HistCount_; }
  int16_t HistPos() const { return HistPos_; }
  const std::vector<HistEntry>& Hist() const { return Hist_; }

  // The window's Top, Left, Width and Height in twips (Width and Height
  // with the nominal frame, see twips.h).
  int top_twips() const;
  int left_twips() const;
  int width_twips() const;
  int height_twips() const;
  // Whether the window is folded to its compact height (form_rules.h).
  bool folded() const;

  // Full and compact heights, and the width comMore sets.
  static constexpr int k_full_height = k_form_full_height;
  static constexpr int k_compact_height = k_form_compact_height;
  static constexpr int k_more_width = k_form_more_width;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void build();
  Twips twips() const;
  void set_height_twips(int twips);
  void set_width_twips(int twips);
  std::string expr() const;
  // Replaces the expression box's text, or refuses a text the box cannot
  // hold: beep, say so in the result box, keep the box as it was; false
  // then.
  bool set_expr(const std::string& text);
  void refuse_long_expression();
  // Shows a result or a message from its start.
  void set_result(const QString& text);
  // Typing or pasting past the box's limit is taken back, not cut.
  void expression_edited();
  // The number text of the result box's leading number, with FormatResult's
  // two fix-ups.
  std::string result_number_text() const;
  // Operators, power and functions start from the result after "=".
  void continue_from_result();
  // Hides the window while the user picks in the drawing.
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
  double dpi_;
  std::function<void()> beep_;

  bool bEvaluated_ = false;
  std::vector<HistEntry> Hist_;
  int16_t HistCount_ = 0;
  int16_t HistPos_ = 0;
  int16_t nTop_ = 0;
  int16_t nLeft_ = 0;
  int16_t nHeight_ = 0;
  int16_t nWidth_ = 0;

  QLineEdit* ExprText_ = nullptr;
  // The expression box's last text within the limit, and its cursor.
  QString fitting_expr_;
  int fitting_cursor_ = 0;
  QPushButton* comUp_ = nullptr;
  QPushButton* comDown_ = nullptr;
  QLineEdit* ResultText_ = nullptr;
  QLineEdit* txtDec_ = nullptr;
  QScrollBar* VSDec_ = nullptr;
  QPushButton* comMore_ = nullptr;
};

}  // namespace qz::pilko::form
