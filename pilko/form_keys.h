// The calculator form's keys, "=" and history, load and close, for any
// window toolkit: a form hands every click to press(), every move of the
// decimals' scroll bar to decimals_scrolled(), its load to load() and its
// closing to save(); what to show goes back through its Form_View. Expression texts that the box
// cannot hold are refused here (beep, a message in the result box, the box unchanged), and the
// result box's text is written into a drawing only when it is a number.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pilko/form_controls.h"
#include "pilko/platform/settings_store.h"

namespace qz::pilko {

class Form_View;

struct HistEntry {
  std::string Expr;    // the expression box text
  std::string Result;  // the formatted result
};

class Form_Keys {
 public:
  explicit Form_Keys(Form_View& view) : view_(view) {}

  // Load: both boxes show "0", the history is empty, the placement and
  // the decimals come from `settings` (read_form_settings; raises
  // Automation_Error when a stored value does not convert).
  void load(const platform::Settings_Store& settings);
  // Closing: the placement and the decimals go into `settings`.
  void save(const platform::Settings_Store& settings);
  // Both boxes show "0", the history is empty.
  void reset();
  // A click on a control with `key` and its control-array `index`.
  void press(Form_Key key, int index = -1);
  // The decimals' scroll bar moved to `position` (0 is the most decimals).
  void decimals_scrolled(int position);
  // Replaces the expression box's text, or refuses a text the box cannot
  // hold; false then.
  bool set_expr(const std::string& text);
  // The refusal of a text longer than the box holds (also for typing).
  void refuse_long_expression();

  bool bEvaluated() const { return bEvaluated_; }
  int16_t HistCount() const { return HistCount_; }
  int16_t HistPos() const { return HistPos_; }
  const std::vector<HistEntry>& Hist() const { return Hist_; }

 private:
  // The number text of the result box's leading number, with FormatResult's
  // two fix-ups.
  std::string result_number_text() const;
  // Operators, power and functions start from the result after "=".
  void continue_from_result();
  void comNum_Click(int Index);
  void comOperate_Click(int Index);
  void comPower_Click();
  void comFunc_Click(int Index);
  void comEvaluate_Click();
  void comUp_Click();
  void comDown_Click();
  void comMore_Click();
  void comGet_Click();
  void comModify_Click();
  void fetch_expression(Form_Key key);

  Form_View& view_;
  bool bEvaluated_ = false;
  std::vector<HistEntry> Hist_;
  int16_t HistCount_ = 0;
  int16_t HistPos_ = 0;
};

// comMore's caption: "标准" (unfold) when folded, "简洁" (fold) otherwise.
const char* more_caption(bool folded);
// The number of decimals at scroll-bar `position`, and back.
int decimals_at(int position);
int scroll_position_of(int decimals);

}  // namespace qz::pilko
