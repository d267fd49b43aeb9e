// The calculator's key logic against a recording window: the decisions
// every toolkit's form leaves to Form_Keys.
#include "pilko/form_keys.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "pilko/fake_drawing.h"
#include "pilko/form_rules.h"
#include "pilko/form_view.h"
#include "pilko/mod_tov.h"
#include "pilko/test_locale.h"

namespace qz::pilko {
namespace {

// Implements Form_View by storing every call in public fields, so a test can read back what
// Form_Keys showed, enabled, copied or beeped. folded() is derived from height_ against
// k_form_compact_height, so resizing alone decides the fold state that Form_Keys sees.
class Recording_View final : public Form_View {
 public:
  std::string expr() const override { return expr_; }
  void show_expr(const std::string& text) override { expr_ = text; }
  std::string result() const override { return result_; }
  void show_result(const std::string& text) override { result_ = text; }
  void enable_up(bool enabled) override { up_ = enabled; }
  void enable_down(bool enabled) override { down_ = enabled; }
  void show_decimals(int decimals) override { decimals_ = decimals; }
  int decimals_shown() const override { return decimals_; }
  void set_scroll_position(int position) override { scroll_ = position; }
  void show_more_caption(const char* caption) override { more_ = caption; }
  bool folded() const override { return height_ <= k_form_compact_height; }
  int top_twips() const override { return top_; }
  int left_twips() const override { return left_; }
  int width_twips() const override { return width_; }
  int height_twips() const override { return height_; }
  void move_twips(int top, int left) override {
    top_ = top;
    left_ = left;
  }
  void set_height_twips(int twips) override { height_ = twips; }
  void set_width_twips(int twips) override { width_ = twips; }
  void copy(const std::string& text) override { clipboard_ = text; }
  void beep() override { ++beeps_; }
  // Counts the request and runs the operation at once, so its effect on the drawing is visible
  // right away and picks_ shows whether Form_Keys got this far.
  void pick_in_drawing(const std::function<void()>& operation) override {
    ++picks_;
    operation();
  }

  std::string expr_;
  std::string result_;
  // up_ and down_ start true, and decimals_ and scroll_ start at -1, so an assertion proves that
  // Form_Keys changed them rather than matching a default.
  bool up_ = true;
  bool down_ = true;
  int decimals_ = -1;
  int scroll_ = -1;
  int top_ = 0;
  int left_ = 0;
  std::string more_;
  // Starts at full height, so the form begins unfolded and the first more press folds it.
  int height_ = k_form_full_height;
  int width_ = 0;
  std::string clipboard_;
  int beeps_ = 0;
  int picks_ = 0;
};

class Form_Keys_Test : public ::testing::Test {
 protected:
  void SetUp() override {
    // gDecNum is global state read by Form_Keys; fixing it at 2 makes 2/3 show as "0.67".
    modTov::gDecNum = 2;
    keys_.reset();
  }
  // Releases the drawing a test adopted into the global, so a Fake_Drawing never outlives its
  // test.
  void TearDown() override { modTov::gDraw = platform::Object(); }

  void digits(const char* text) {
    for (const char* c = text; *c != '\0'; ++c) {
      // '.' is sent as key value 10 and each digit as its own value, so "1.5" presses 1, 10, 5.
      keys_.press(Form_Key::digit, *c == '.' ? 10 : *c - '0');
    }
  }

  // Declared before keys_, so the locale is set before the form is built and restored only after
  // it is destroyed.
  test::Scoped_Number_Locale locale_;
  Recording_View view_;
  Form_Keys keys_{view_};
};

TEST_F(Form_Keys_Test, ATextTheBoxCannotHoldIsRefusedAndTheBoxKept) {
  const std::string full(k_expr_max_length, '1');
  ASSERT_TRUE(keys_.set_expr(full));
  // Each of the three key kinds must leave the full text unchanged and beep, which gives three
  // beeps and the too-long message.
  for (const Form_Key key : {Form_Key::digit, Form_Key::operate, Form_Key::power}) {
    keys_.press(key, 1);
    EXPECT_EQ(view_.expr_.size(), full.size());
  }
  EXPECT_EQ(view_.beeps_, 3);
  EXPECT_EQ(view_.result_, k_text_expr_too_long);
  // A function wraps the text: "sin(" and the text no longer fit either.
  keys_.set_expr(std::string(k_expr_max_length - 3, '2'));
  keys_.press(Form_Key::function, 0);
  EXPECT_EQ(view_.beeps_, 4);
  EXPECT_EQ(view_.expr_[0], '2');
  // Counted as the box counts: a Chinese character is one unit, one
  // beyond the basic plane two.
  EXPECT_TRUE(expression_text_fits(std::string(k_expr_max_length, 'x')));
  std::string chinese;
  // "数" is three UTF-8 bytes but one unit, so half the limit of them fits.
  for (size_t k = 0; k < k_expr_max_length / 2; ++k) chinese += "数";
  EXPECT_TRUE(expression_text_fits(chinese));
  std::string astral;
  // A four-byte character counts as two units, so half the limit fills the box exactly and one
  // more 'x' overflows it.
  for (size_t k = 0; k < k_expr_max_length / 2; ++k) astral += "\xF0\x9F\x98\x80";
  EXPECT_TRUE(expression_text_fits(astral));
  EXPECT_FALSE(expression_text_fits(astral + "x"));
}

TEST_F(Form_Keys_Test, ModifyWritesOnlyANumberIntoTheDrawing) {
  auto log = std::make_shared<test::Call_Log>();
  auto* drawing = new test::Fake_Drawing(log);
  modTov::gDraw = platform::Object::adopt(drawing);
  const platform::Object target = drawing->add_entity("AcDbText", "old");
  drawing->pick(target);

  // Operate value 4 opens a bracket that is never closed, so evaluate gives an error text. That
  // text is not a number, so modify_text must beep and never ask for a pick.
  keys_.press(Form_Key::operate, 4);  // "("
  digits("1");
  keys_.press(Form_Key::evaluate);
  ASSERT_EQ(view_.result_, "错误!缺少')'");
  const int beeps = view_.beeps_;
  keys_.press(Form_Key::modify_text);
  EXPECT_EQ(view_.beeps_, beeps + 1);
  EXPECT_EQ(view_.picks_, 0) << "the user was asked to pick";
  EXPECT_EQ(static_cast<test::Fake_Entity*>(target.get())->text(), "old");

  // Once the bracket is closed the result is "1.00" at two decimals; one pick writes that text
  // over "old".
  keys_.press(Form_Key::operate, 5);  // ")"
  keys_.press(Form_Key::evaluate);
  keys_.press(Form_Key::modify_text);
  EXPECT_EQ(view_.picks_, 1);
  EXPECT_EQ(static_cast<test::Fake_Entity*>(target.get())->text(), "1.00");
}

TEST_F(Form_Keys_Test, MoreFoldsWhatTheWindowSaysIsUnfoldedAndBack) {
  // more switches on folded(): from full height it shrinks to compact, widens and changes its
  // caption; a second press restores full height.
  keys_.press(Form_Key::more);
  EXPECT_EQ(view_.height_, k_form_compact_height);
  EXPECT_EQ(view_.width_, k_form_more_width);
  EXPECT_EQ(view_.more_, "标准");
  keys_.press(Form_Key::more);
  EXPECT_EQ(view_.height_, k_form_full_height);
  EXPECT_EQ(view_.more_, "简洁");
  EXPECT_STREQ(more_caption(true), "标准");
}

TEST_F(Form_Keys_Test, ResultsContinueInTheUsersPunctuationAndHistoryIsBrowsed) {
  // With the comma locale, a continued result reuses its shown text, so the next expression reads
  // "0,67*".
  test::Scoped_Number_Locale comma(',', '.');
  digits("2");
  keys_.press(Form_Key::operate, 3);
  digits("3");
  keys_.press(Form_Key::evaluate);
  EXPECT_EQ(view_.result_, "0,67");
  keys_.press(Form_Key::operate, 2);  // "*" continues from 0,67, not from 0
  EXPECT_EQ(view_.expr_, "0,67*");
  digits("3");
  keys_.press(Form_Key::evaluate);
  // Two evaluations give two history entries. Up reaches "2/3" with its result, a second up at the
  // oldest entry disables up, and two downs return to the newest entry and disable down.
  EXPECT_EQ(keys_.HistCount(), 2);
  keys_.press(Form_Key::up);
  EXPECT_EQ(view_.expr_, "2/3");
  EXPECT_EQ(view_.result_, "0,67");
  keys_.press(Form_Key::up);
  EXPECT_FALSE(view_.up_);
  keys_.press(Form_Key::down);
  keys_.press(Form_Key::down);
  EXPECT_FALSE(view_.down_);
  EXPECT_EQ(view_.expr_, "0,67*3");
  keys_.press(Form_Key::copy);
  // 0,67*3 gives 2,01 because the shown, rounded value was continued; 2/3 times 3 would give 2,00.
  EXPECT_EQ(view_.clipboard_, "2,01");
  // Scroll position 5 means 3 decimals, which is applied both to the view and to the global
  // gDecNum; scroll_position_of(3) maps back to 5.
  keys_.decimals_scrolled(5);
  EXPECT_EQ(view_.decimals_, 3);
  EXPECT_EQ(modTov::gDecNum, 3);
  EXPECT_EQ(scroll_position_of(3), 5);
}

}  // namespace
}  // namespace qz::pilko
