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
#include "pilko/form_keys.h"
#include "pilko/form_rules.h"
#include "pilko/form_view.h"
#include "pilko/platform/settings_store.h"

class QLineEdit;
class QPushButton;
class QScrollBar;

namespace qz::pilko::form {

using pilko::HistEntry;

// The keys' logic is Form_Keys'; the window only shows and measures.
class TovForm : public QWidget, private Form_View {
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

  bool bEvaluated() const { return keys_.bEvaluated(); }
  int16_t HistCount() const { return keys_.HistCount(); }
  int16_t HistPos() const { return keys_.HistPos(); }
  const std::vector<HistEntry>& Hist() const { return keys_.Hist(); }

  // The window's Top, Left, Width and Height in twips (Width and Height
  // with the nominal frame, see twips.h).
  int top_twips() const override;
  int left_twips() const override;
  int width_twips() const override;
  int height_twips() const override;
  // Whether the window is folded to its compact height (form_rules.h).
  bool folded() const override;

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

  // Typing or pasting past the box's limit is taken back, not cut.
  void expression_edited();

  platform::Settings_Store settings_;
  double dpi_;
  std::function<void()> beep_;

  Form_Keys keys_{*this};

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
