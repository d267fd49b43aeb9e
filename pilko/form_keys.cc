/*
 * Implements the form's key logic against a Form_View. press() dispatches each Form_Key to a
 * handler that reads the boxes through the view and changes the expression only through set_expr,
 * which refuses any text the box cannot hold. "=" evaluates with the shared calculator object at
 * the global decimal count, appends to the history and sets bEvaluated_. After that flag is set, a
 * digit starts a fresh expression, while an operator, power or function continues from the result.
 * HistCount_ is kept equal to Hist_'s size, and HistPos_ marks the entry shown. Keys that touch
 * the drawing do their work inside view_.pick_in_drawing.
 */
#include "pilko/form_keys.h"

#include <limits>
#include <new>

#include "pilko/cls_tov.h"
#include "pilko/form_rules.h"
#include "pilko/form_settings.h"
#include "pilko/form_view.h"
#include "pilko/mod_tov.h"
#include "pilko/number_text.h"
#include "pilko/platform/automation_error.h"
#include "pilko/platform/number_conversion.h"
#include "pilko/platform/number_locale.h"

namespace qz::pilko {
namespace {

// comOperate's index of "(".
constexpr int k_open_parenthesis = 4;
// These captions name the action the next click takes, not the current state.
constexpr char k_more_compact[] = "简洁";   // shown at full height: fold
constexpr char k_more_standard[] = "标准";  // shown folded: unfold

// The box's text without the blanks around it ("0" and "" are what a
// fresh or cleared box holds, blanks or not).
std::string typed(const std::string& text) {
  // Only spaces count as blanks. "  12 " gives "12", and a text of only spaces gives an empty
  // string.
  const size_t a = text.find_first_not_of(' ');
  if (a == std::string::npos) return {};
  const size_t b = text.find_last_not_of(' ');
  return text.substr(a, b - a + 1);
}

}  // namespace

// The scroll position and the decimals mirror each other around k_max_decimals (8), and the two
// functions are inverses. Position 0 gives 8 decimals, position 3 gives 5, and position 8 gives 0.
const char* more_caption(bool folded) { return folded ? k_more_standard : k_more_compact; }
int decimals_at(int position) { return k_max_decimals - position; }
int scroll_position_of(int decimals) { return k_max_decimals - decimals; }

void Form_Keys::load(const platform::Settings_Store& settings) {
  // Reset runs first, so if reading the settings raises, the boxes and history are already cleared
  // and none of the stored placement has been applied.
  reset();
  const Form_Settings stored = read_form_settings(settings);
  modTov::gDecNum = stored.decimals;
  view_.move_twips(stored.top, stored.left);
  view_.set_height_twips(stored.height);
  view_.set_width_twips(stored.width);
  // The height is set just above, so folded() already reflects the stored height when the caption
  // is chosen.
  view_.show_more_caption(more_caption(view_.folded()));
  view_.set_scroll_position(scroll_position_of(modTov::gDecNum));
  view_.show_decimals(modTov::gDecNum);
}

void Form_Keys::save(const platform::Settings_Store& settings) {
  // The decimals are taken from what the view shows, not from modTov::gDecNum.
  save_form_settings(settings, view_.top_twips(), view_.left_twips(), view_.height_twips(),
                     view_.width_twips(), view_.decimals_shown());
}

void Form_Keys::reset() {
  view_.show_result("0");
  set_expr("0");
  bEvaluated_ = false;
  HistCount_ = 0;
  HistPos_ = 0;
  Hist_.clear();
}

// On refusal the box keeps its old text and false is returned. Most callers here ignore the
// result, so a refused key leaves the expression as it was.
bool Form_Keys::set_expr(const std::string& text) {
  if (!expression_text_fits(text)) {
    refuse_long_expression();
    return false;
  }
  view_.show_expr(text);
  return true;
}

void Form_Keys::refuse_long_expression() {
  view_.beep();
  view_.show_result(k_text_expr_too_long);
}

// The six drawing arithmetic keys share fetch_expression, which switches on the key again.
void Form_Keys::press(Form_Key key, int index) {
  switch (key) {
    case Form_Key::none:
      break;
    case Form_Key::digit:
      comNum_Click(index);
      break;
    case Form_Key::operate:
      comOperate_Click(index);
      break;
    case Form_Key::function:
      comFunc_Click(index);
      break;
    case Form_Key::power:
      comPower_Click();
      break;
    case Form_Key::evaluate:
      comEvaluate_Click();
      break;
    case Form_Key::clear:
      set_expr("0");
      break;
    case Form_Key::copy:
      view_.copy(view_.result());
      break;
    case Form_Key::up:
      comUp_Click();
      break;
    case Form_Key::down:
      comDown_Click();
      break;
    case Form_Key::more:
      comMore_Click();
      break;
    case Form_Key::get_text:
      comGet_Click();
      break;
    case Form_Key::modify_text:
      comModify_Click();
      break;
    case Form_Key::add:
    case Form_Key::subtract:
    case Form_Key::multiply:
    case Form_Key::division:
    case Form_Key::multi_add:
    case Form_Key::multi_multiply:
      fetch_expression(key);
      break;
  }
}

void Form_Keys::decimals_scrolled(int position) {
  // Position 2 sets 6 decimals. The value narrows to int16_t, which holds every decimals_at result
  // for positions 0 to 8.
  modTov::gDecNum = static_cast<int16_t>(decimals_at(position));
  view_.show_decimals(modTov::gDecNum);
}

std::string Form_Keys::result_number_text() const {
  // The result box shows the locale's decimal separator; read it back with
  // it, so that "0,67" continues as 0.67 and not as 0.
  const double value = leading_number(view_.result(), platform::number_punctuation().decimal_point);
  // Only the leading number of the result box survives, rebuilt as a plain number text, so any
  // text that follows it is dropped.
  std::string text = platform::double_to_text(value);
  add_leading_zero(text);
  return text;
}

void Form_Keys::continue_from_result() {
  // Nothing changes unless "=" came last. After "=" showed 3, pressing "+" gives "3+", not the old
  // expression followed by "+".
  if (bEvaluated_) {
    set_expr(result_number_text());
    bEvaluated_ = false;
  }
}

void Form_Keys::comNum_Click(int Index) {
  // After "=", a digit starts a new expression rather than extending the result.
  if (bEvaluated_) {
    set_expr("0");
    bEvaluated_ = false;
  }
  if (Index < 10) {
    const std::string digit(1, static_cast<char>('0' + Index));
    const std::string expr = view_.expr();
    // A lone "0" is replaced: "0" then 7 gives "7", while "12" then 7 gives "127".
    set_expr(typed(expr) == "0" ? digit : expr + digit);
  } else {
    // Index 10 is the decimal point. An empty box first gets "0", so "." gives "0.". The box is
    // read again below, after this may have written "0".
    if (typed(view_.expr()).empty()) set_expr("0");
    set_expr(view_.expr() + ".");
  }
}

void Form_Keys::comOperate_Click(int Index) {
  static const char* const k_operators[] = {"+", "-", "*", "/", "(", ")"};
  continue_from_result();
  const std::string expr = view_.expr();
  // An opening parenthesis starts an expression, like a digit or a
  // function does: "0(" could never be evaluated.
  if (Index == k_open_parenthesis && typed(expr) == "0") {
    set_expr(k_operators[Index]);
    return;
  }
  // For example, "12" with index 3 gives "12/".
  set_expr(expr + k_operators[Index]);
}

void Form_Keys::comPower_Click() {
  continue_from_result();
  set_expr(view_.expr() + "^");
}

void Form_Keys::comFunc_Click(int Index) {
  static const char* const k_functions[] = {"sin", "cos", "tan", "sqr"};
  continue_from_result();
  const std::string text = typed(view_.expr());
  const std::string name = std::string(k_functions[Index]) + "(";
  // The name opens a parenthesis in front of the current text without closing it. "45" with index
  // 0 gives "sin(45", and a lone "0" gives just "sin(".
  set_expr(text == "0" ? name : name + text);
}

void Form_Keys::comEvaluate_Click() {
  // The decimal count is read once, before evaluation starts.
  const int decimals = modTov::gDecNum;
  const std::string text = view_.expr();
  // Clearing the box first means a failure shows its error message, never the previous result.
  view_.show_result("0");
  try {
    const double value = modTov::gTov().EvaluateExpr(text);
    const std::string result = FormatResult(value, decimals);
    // The limit is checked after evaluating but before anything is shown or stored. At 32767
    // entries the Overflow message appears, and the history and bEvaluated_ stay unchanged.
    if (HistCount_ == std::numeric_limits<int16_t>::max()) {
      throw platform::Automation_Error::runtime(platform::k_err_overflow,
                                                platform::k_runtime_source);
    }
    view_.show_result(result);
    bEvaluated_ = true;
    // The new entry's index is the old count. With 2 entries, HistPos_ becomes 2 and HistCount_
    // becomes 3.
    HistPos_ = HistCount_;
    ++HistCount_;
    Hist_.push_back(HistEntry{text, result});
    // There is history to browse now, whatever the browse keys did before.
    view_.enable_up(true);
  } catch (const platform::Automation_Error& e) {
    view_.beep();
    view_.show_result(e.description());
  } catch (const std::bad_alloc&) {
    view_.beep();
    view_.show_result(platform::runtime_error_text(platform::k_err_out_of_memory));
  }
}

void Form_Keys::comUp_Click() {
  // This steps back one entry and enables Down whatever happens. At position 0 the step to -1 is
  // undone and Up is disabled, which is all this does on an empty history.
  --HistPos_;
  view_.enable_down(true);
  if (HistPos_ < 0) {
    ++HistPos_;
    view_.enable_up(false);
  } else if (static_cast<size_t>(HistPos_) < Hist_.size()) {
    set_expr(Hist_[static_cast<size_t>(HistPos_)].Expr);
    view_.show_result(Hist_[static_cast<size_t>(HistPos_)].Result);
  }
}

void Form_Keys::comDown_Click() {
  // This guard keeps the increment from overflowing int16_t.
  if (HistPos_ == std::numeric_limits<int16_t>::max()) return;
  ++HistPos_;
  view_.enable_up(true);
  // Past the last entry the step is undone and Down is disabled. With 3 entries at position 2, the
  // position stays at 2.
  if (HistPos_ < HistCount_) {
    set_expr(Hist_[static_cast<size_t>(HistPos_)].Expr);
    view_.show_result(Hist_[static_cast<size_t>(HistPos_)].Result);
  } else {
    --HistPos_;
    view_.enable_down(false);
  }
}

void Form_Keys::comMore_Click() {
  // Each click flips between the compact and full heights. Folding shows "标准" as the caption for
  // the next click, and the width is reset to k_form_more_width in both directions.
  const bool fold = !view_.folded();
  view_.set_height_twips(fold ? k_form_compact_height : k_form_full_height);
  view_.show_more_caption(more_caption(fold));
  view_.set_width_twips(k_form_more_width);
}

void Form_Keys::comGet_Click() {
  // Like a digit, the picked text replaces a lone "0" or a result after "=", and is appended to
  // anything else.
  view_.pick_in_drawing([this] {
    if (bEvaluated_) {
      set_expr("0");
      bEvaluated_ = false;
    }
    const std::string picked = modTov::gTov().GetCADText();
    const std::string expr = view_.expr();
    set_expr(typed(expr) == "0" ? picked : expr + picked);
  });
}

void Form_Keys::comModify_Click() {
  // An error message is no result: written into a text, it would corrupt
  // the drawing, with no undo.
  if (!is_writable_result(view_.result())) {
    view_.beep();
    return;
  }
  // The check above runs before the window hides, so a refused result never starts a pick. The
  // result is read again inside the operation.
  view_.pick_in_drawing([this] {
    std::string result = view_.result();
    modTov::gTov().ModifyCADText(result);
  });
}

void Form_Keys::fetch_expression(Form_Key key) {
  // The key is captured by value. Each fetched text still goes through set_expr, so one that is
  // too long is refused with a beep. The default case leaves the expression unchanged.
  view_.pick_in_drawing([this, key] {
    clsTov& tov = modTov::gTov();
    switch (key) {
      case Form_Key::add:
        set_expr(tov.FunAdd());
        break;
      case Form_Key::subtract:
        set_expr(tov.FunSubtract());
        break;
      case Form_Key::multiply:
        set_expr(tov.FunMultiply());
        break;
      case Form_Key::division:
        set_expr(tov.FunDivision());
        break;
      case Form_Key::multi_add:
        set_expr(tov.MultiAdd());
        break;
      case Form_Key::multi_multiply:
        set_expr(tov.MultiMultiply());
        break;
      default:
        break;
    }
  });
}

}  // namespace qz::pilko
