/*
 * Drives the calculator form TovForm through its named child widgets on the offscreen platform,
 * with a Fake_Drawing installed as modTov::gDraw for the keys that read or write drawing texts.
 * The Form fixture gives each test its own settings folder, resets the global decimals to 2 and
 * counts beeps through the form's beep hook. open() builds, loads and shows a fresh form, and
 * press() turns a short key script into clicks, replaced box text or scroll-bar values. Tests
 * check the expression and result boxes, history, folding, settings kept in twips, and the single
 * form opened by clsTov::ShowTovForm.
 */
#include "pilko/form/tov_form.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "pilko/calc_errors.h"
#include "pilko/cls_tov.h"
#include "pilko/fake_drawing.h"
#include "pilko/form/form_opener.h"
#include "pilko/form/twips.h"
#include "pilko/form/user_message.h"
#include "pilko/form_rules.h"
#include "pilko/mod_tov.h"
#include "pilko/number_text.h"
#include "pilko/platform/automation_error.h"
#include "pilko/test_locale.h"

namespace qz::pilko::form {
namespace {

using platform::Object;

// Reads the whole file into a string. A missing file gives an empty string, so the find checks
// below fail instead of throwing.
std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A fresh directory under /tmp, removed with all its contents on destruction. If mkdtemp fails,
// the path stays empty.
class Temporary_Dir {
 public:
  Temporary_Dir() {
    char pattern[] = "/tmp/pilko-settings-XXXXXX";
    if (mkdtemp(pattern) != nullptr) path_ = pattern;
  }
  ~Temporary_Dir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// A loaded, shown form over its own settings folder, a fake drawing behind
// gDraw, and a count of beeps.
class Form : public ::testing::Test {
 public:
  // The decimals are a global shared by every form and test, so each test starts from 2.
  void SetUp() override {
    modTov::gDecNum = 2;
    log_ = std::make_shared<test::Call_Log>();
  }

  // A fresh drawing, given to clsTov as LetDrawObj does.
  void new_drawing() {
    // The fixture keeps a raw pointer for scripting beside the owning draw_, and the same drawing
    // is published through gDraw.
    drawing_ = new test::Fake_Drawing(log_);
    draw_ = Object::adopt(drawing_);
    modTov::gDraw = draw_;
  }

  // The form is destroyed before the global drawing reference is cleared and gTov is released.
  void TearDown() override {
    form_.reset();
    modTov::gDraw = Object();
    modTov::release_gTov();
  }

  // Overwrites MySection.ini in the fixture's folder; an empty text gives an empty file and thus
  // default settings.
  void write_settings(const std::string& text) {
    std::filesystem::create_directories(settings_dir_.path());
    std::ofstream(settings_dir_.path() + "/MySection.ini") << text;
  }

  std::string settings_text() const { return read_file(settings_dir_.path() + "/MySection.ini"); }

  // `dpi` 0: the screen's.
  void open(double dpi = 0) {
    // A dpi of 0 lets the form use the screen's DPI, and the settings store reads and writes only
    // this fixture's folder.
    form_ = std::make_unique<TovForm>(platform::Settings_Store(settings_dir_.path()), dpi);
    // Beeps are counted instead of sounded, so tests can assert one per refused action.
    form_->set_beep([this] { ++beeps_; });
    form_->load();
    form_->show();
  }

  template <typename T = QPushButton>
  T* control(const char* name) {
    // Controls are found by object name, such as "comNum(5)" for a keypad key. A missing name
    // records a failure and returns null.
    T* widget = form_->findChild<T*>(QString::fromUtf8(name));
    EXPECT_NE(widget, nullptr) << name;
    return widget;
  }

  // Presses a key by its control name, or types into the expression box
  // with "type:TEXT", or sets the decimals with "dec:N".
  void press(const std::string& key) {
    // "type:" replaces the whole box text in one step, which is what lets tests enter texts past a
    // megabyte.
    if (key.rfind("type:", 0) == 0) {
      control<QLineEdit>("ExprText")->setText(QString::fromStdString(key.substr(5)));
    } else if (key.rfind("dec:", 0) == 0) {
      // The scroll bar runs inverted, with value = 8 - decimals: "dec:3" sets 5 and "dec:0" sets
      // 8.
      control<QScrollBar>("VSDec")->setValue(8 - std::stoi(key.substr(4)));
    } else {
      QPushButton* button = control(key.c_str());
      // A failed ASSERT ends only press itself, and the test goes on with the key unpressed.
      ASSERT_NE(button, nullptr);
      QTest::mouseClick(button, Qt::LeftButton);
    }
  }

  std::string expr() { return control<QLineEdit>("ExprText")->text().toStdString(); }
  std::string result() { return control<QLineEdit>("ResultText")->text().toStdString(); }

  // Declared first, so the number locale is set before any other member is built and is restored
  // last.
  test::Scoped_Number_Locale locale_;
  Temporary_Dir settings_dir_;
  std::unique_ptr<TovForm> form_;
  std::shared_ptr<test::Call_Log> log_;
  test::Fake_Drawing* drawing_ = nullptr;
  Object draw_;
  int beeps_ = 0;
};

// Each case starts a fresh form from expression "0" and result "0", then presses its keys. As the
// cases show, comOperate(0), (1), (2), (4) and (5) give "+", "-", "*", "(" and ")".
TEST_F(Form, KeySequences) {
  static const struct {
    const char* name;
    std::vector<std::string> keys;
    const char* expr;
    const char* result;
    // Expected state of the form's bEvaluated flag after the last key.
    bool evaluated;
    // Expected HistCount, also checked against Hist().size().
    int history;
    // Beeps sounded; each refused evaluation gives one.
    int beeps;
  } k_cases[] = {
      {"start", {}, "0", "0", false, 0, 0},
      {"digit replaces 0", {"comNum(5)", "comNum(3)"}, "53", "0", false, 0, 0},
      {"point on empty", {"type:", "comNum(10)"}, "0.", "0", false, 0, 0},
      {"point on 0", {"comNum(10)", "comNum(5)"}, "0.5", "0", false, 0, 0},
      {"7 after =", {"type:1+2", "comEvaluate", "comNum(7)"}, "7", "3.00", false, 1, 0},
      {"+ after =", {"type:1+2", "comEvaluate", "comOperate(0)"}, "3+", "3.00", false, 1, 0},
      {"sin after =", {"type:1+2", "comEvaluate", "comFunc(0)"}, "sin(3", "3.00", false, 1, 0},
      {"power after =", {"type:1+2", "comEvaluate", "comPower"}, "3^", "3.00", false, 1, 0},
      {"= sets evaluated", {"type:1+2", "comEvaluate"}, "1+2", "3.00", true, 1, 0},
      {"missing )", {"type:(1+2", "comEvaluate"}, "(1+2", "错误!缺少')'", false, 0, 1},
      {"error keeps evaluated",
       {"type:2", "comEvaluate", "type:(1", "comEvaluate"},
       "(1",
       "错误!缺少')'",
       true,
       1,
       1},
      {"division by zero", {"type:1/0", "comEvaluate"}, "1/0", "Division by zero", false, 0, 1},
      {"no decimals", {"dec:0", "type:2/3", "comEvaluate"}, "2/3", "1", true, 1, 0},
      {"three decimals", {"dec:3", "type:2/3", "comEvaluate"}, "2/3", "0.667", true, 1, 0},
      {"continues from the rounded result",
       {"type:1/3", "comEvaluate", "comOperate(2)", "comNum(3)", "comEvaluate"},
       "0.33*3",
       "0.99",
       true,
       2,
       0},
      {"function on 0", {"comFunc(3)"}, "sqr(", "0", false, 0, 0},
      {"function wraps what was typed",
       {"type:30", "comFunc(0)", "comOperate(5)", "comEvaluate"},
       "sin(30)",
       "0.50",
       true,
       1,
       0},
      {"CE", {"comNum(1)", "comNum(2)", "comCE"}, "0", "0", false, 0, 0},
      {"power", {"comNum(2)", "comPower", "comNum(3)", "comEvaluate"}, "2^3", "8.00", true, 1, 0},
      {"parentheses",
       {"comOperate(4)", "comNum(1)", "comOperate(0)", "comNum(2)", "comOperate(5)",
        "comOperate(2)", "comNum(3)", "comEvaluate"},
       "(1+2)*3",
       "9.00",
       true,
       1,
       0},
      {"( on 0 starts the expression", {"comOperate(4)"}, "(", "0", false, 0, 0},
      {"- on 0 appends", {"comOperate(1)"}, "0-", "0", false, 0, 0},
      // Number texts in exponent form continue as numbers.
      {"exponent result continues",
       {"dec:8", "type:1/200000", "comEvaluate", "comOperate(2)", "comNum(2)", "comEvaluate"},
       "5E-06*2",
       "0.00001000",
       true,
       2,
       0},
      {"large result continues",
       {"type:10^15", "comEvaluate", "comOperate(2)", "comNum(2)", "comEvaluate"},
       "1E+15*2",
       "2000000000000000.00",
       true,
       2,
       0},
      {"A+B after = then a digit",
       {"type:1+2", "comEvaluate", "comAdd", "comNum(5)"},
       "5",
       "3.00",
       false,
       1,
       0},
  };
  // gDecNum is reset per case because a "dec:" key changes the global, and each case's form is
  // destroyed at the end of the loop.
  for (const auto& c : k_cases) {
    modTov::gDecNum = 2;
    beeps_ = 0;
    open();
    new_drawing();
    // Two picks are queued for the A+B case, which fetches 3 and 4, after which the digit 5
    // replaces the expression. Cases that never touch the drawing leave the picks unused.
    drawing_->pick(drawing_->add_entity("AcDbText", "3"));
    drawing_->pick(drawing_->add_entity("AcDbText", "4"));
    for (const std::string& key : c.keys) press(key);
    EXPECT_EQ(expr(), c.expr) << c.name;
    EXPECT_EQ(result(), c.result) << c.name;
    EXPECT_EQ(form_->bEvaluated(), c.evaluated) << c.name;
    EXPECT_EQ(form_->HistCount(), c.history) << c.name;
    EXPECT_EQ(form_->Hist().size(), static_cast<size_t>(c.history)) << c.name;
    EXPECT_EQ(beeps_, c.beeps) << c.name;
    form_.reset();
  }
}

// A+B (comAdd) picks two texts and joins their leading numbers with the operator, so "4 pcs" gives
// 4. on_prompt records the window's visibility at each prompt, and it must be hidden both times
// and shown again afterwards.
TEST_F(Form, DrawingKeysFetchTextsWithTheWindowHidden) {
  new_drawing();
  open();
  std::vector<bool> visible_at_prompt;
  drawing_->on_prompt = [&] { visible_at_prompt.push_back(form_->isVisible()); };

  drawing_->pick(drawing_->add_entity("AcDbText", "3"));
  drawing_->pick(drawing_->add_entity("AcDbMText", "4 pcs"));
  press("comAdd");
  EXPECT_EQ(expr(), "3+4");
  EXPECT_FALSE(form_->bEvaluated());
  EXPECT_TRUE(form_->isVisible());
  EXPECT_THAT(visible_at_prompt, ::testing::ElementsAre(false, false));

  // A+B leaves "=" to the user; "A+B" after "=" keeps the evaluated state.
  press("comEvaluate");
  EXPECT_EQ(result(), "7.00");
  drawing_->pick(drawing_->add_entity("AcDbText", "8"));
  drawing_->pick(drawing_->add_entity("AcDbText", "2"));
  // An operator key on the drawing after "=" fetches 8 and 2 but, unlike a digit, keeps bEvaluated
  // true.
  press("comDivision");
  EXPECT_EQ(expr(), "8/2");
  EXPECT_TRUE(form_->bEvaluated());

  press("comCE");
  drawing_->pick(drawing_->add_entity("AcDbText", "12.50 m"));
  // After CE, comGet replaces the box with the picked number, so "12.50 m" gives "12.5". After an
  // operator it appends instead.
  press("comGet");
  EXPECT_EQ(expr(), "12.5");
  press("comOperate(0)");
  drawing_->pick(drawing_->add_entity("AcDbText", "1"));
  press("comGet");
  EXPECT_EQ(expr(), "12.5+1");

  // The window holds text 1, a line, text 2 and the text "x". The sum shows "1+2+0": the line adds
  // no term and the non-number text counts as 0.
  drawing_->window = {drawing_->add_entity("AcDbText", "1"), drawing_->add_entity("AcDbLine"),
                      drawing_->add_entity("AcDbText", "2"), drawing_->add_entity("AcDbText", "x")};
  // Two points are queued for each multi-select key's window corners.
  drawing_->point(0, 0);
  drawing_->point(5, 5);
  press("comMAdd");
  EXPECT_EQ(expr(), "1+2+0");
  drawing_->point(0, 0);
  drawing_->point(5, 5);
  press("comMMultiply");
  EXPECT_EQ(expr(), "1*2*0");

  press("comEvaluate");
  Object target = drawing_->add_entity("AcDbText", "old");
  drawing_->pick(target);
  press("comModify");
  // 1*2*0 evaluates to 0, written into the picked text with the current 2 decimals. The cast holds
  // because target came from add_entity.
  EXPECT_EQ(static_cast<test::Fake_Entity*>(target.get())->text(), "0.00");
  EXPECT_TRUE(form_->isVisible());
}

// Texts a drawing gives in exponent form ("1E+16", as number texts of
// large values are written) are evaluated, not refused as constants.
TEST_F(Form, DrawingTextsInExponentForm) {
  // 1E+16 * 5E-06 = 5E+10, shown with two decimals as 50000000000.00.
  new_drawing();
  open();
  drawing_->pick(drawing_->add_entity("AcDbText", "1E+16"));
  drawing_->pick(drawing_->add_entity("AcDbText", "5E-06 m"));
  press("comMultiply");
  EXPECT_EQ(expr(), "1E+16*5E-06");
  press("comEvaluate");
  EXPECT_EQ(result(), "50000000000.00");
}

// 连加 over 10,000 picked texts: nothing is cut, and "=" sums them all. A
// text the box cannot hold is refused with a beep and a message, and the
// box keeps what it had.
TEST_F(Form, ExpressionBoxHoldsLongSumsAndRefusesWhatItCannot) {
  // Sums 10,000 picked texts through one multi-select and checks that the expression is neither
  // cut nor refused.
  new_drawing();
  open();
  std::string want;
  double sum = 0;
  for (int k = 0; k < 10000; ++k) {
    // Values cycle through 1000..9999, so every text has 4 digits. 10,000 terms plus 9,999 plus
    // signs make 49,999 characters.
    const int value = 1000 + (k * 7919) % 9000;
    drawing_->window.push_back(drawing_->add_entity("AcDbText", std::to_string(value)));
    want += (k == 0 ? "" : "+") + std::to_string(value);
    sum += value;
  }
  // The test would prove nothing if the expression fitted within 32767 characters, so it asserts
  // it does not.
  ASSERT_GT(want.size(), 32767u);
  drawing_->point(0, 0);
  drawing_->point(5, 5);
  press("comMAdd");
  // Compared as a truth value, so a failure prints sizes rather than 50,000 characters.
  EXPECT_TRUE(expr() == want) << expr().size() << " characters, not " << want.size();
  press("comEvaluate");
  EXPECT_EQ(result(), FormatResult(sum, 2));
  EXPECT_EQ(beeps_, 0);

  // 16 characters a text: 65,600 texts are more than 1 Mi characters.
  press("comCE");
  drawing_->window.clear();
  // 15 digits plus a "+" per text gives 65,600 × 16 = 1,049,600 characters, above 1 Mi
  // (1,048,576).
  for (int k = 0; k < 65600; ++k) {
    drawing_->window.push_back(drawing_->add_entity("AcDbText", "123456789012345"));
  }
  drawing_->point(0, 0);
  drawing_->point(5, 5);
  press("comMAdd");
  // The refused sum leaves the box at "0", as after CE, with the error in the result box and one
  // beep.
  EXPECT_EQ(expr(), "0");
  EXPECT_EQ(result(), "错误!表达式太长");
  EXPECT_EQ(beeps_, 1);

  // Typing or pasting past the limit is taken back whole, not cut.
  const std::string almost(k_expr_max_length - 2, '1');
  // Two characters short of the limit: pasting "+234" would exceed it and is rejected whole.
  // Typing "+2" fills it exactly, and a further "3" is refused.
  press("type:" + almost);
  auto* box = control<QLineEdit>("ExprText");
  box->end(false);
  QApplication::clipboard()->setText("+234");
  box->paste();
  // (Compared as truth values: a failure must not print a megabyte.)
  EXPECT_TRUE(expr() == almost) << expr().size();
  EXPECT_EQ(beeps_, 2);
  QTest::keyClicks(box, "+2");
  EXPECT_TRUE(expr() == almost + "+2") << expr().size();
  QTest::keyClick(box, Qt::Key_3);
  EXPECT_TRUE(expr() == almost + "+2") << expr().size();
  EXPECT_EQ(beeps_, 3);
  // The refusals while typing leave the result box with the earlier error.
  EXPECT_EQ(result(), "错误!表达式太长");
}

// 修改文本 after a failed "=": the result box holds an error message, which
// is never written into the drawing.
TEST_F(Form, ModifyRefusesToWriteAnErrorMessage) {
  // For each failing expression the result box holds an error text. comModify must then beep
  // without prompting and leave the entity's text "12".
  new_drawing();
  open();
  Object target = drawing_->add_entity("AcDbText", "12");
  for (const char* failing : {"(1+2", "1/0", "abc"}) {
    press(std::string("type:") + failing);
    press("comEvaluate");
    const int beeps = beeps_;
    // Clearing the log just before the key means any entry can only come from comModify.
    log_->clear();
    press("comModify");
    EXPECT_EQ(static_cast<test::Fake_Entity*>(target.get())->text(), "12") << failing;
    EXPECT_EQ(beeps_, beeps + 1) << failing;
    // The user is not even asked to pick.
    EXPECT_TRUE(log_->empty()) << failing << ": " << ::testing::PrintToString(*log_);
    EXPECT_TRUE(form_->isVisible());
  }
  press("type:1+2");
  press("comEvaluate");
  // The pick is queued only now. Had a refused attempt prompted, the empty queue would have failed
  // like Esc, leaving the text alone, so the log check is what catches it.
  drawing_->pick(target);
  press("comModify");
  EXPECT_EQ(static_cast<test::Fake_Entity*>(target.get())->text(), "3.00");
}

// A result longer than its box shows its start.
TEST_F(Form, LongResultsShowTheirStart) {
  // Every evaluation, including an error, leaves the result box's cursor at 0, so a long text such
  // as 10^20 with 8 decimals shows its leading digits.
  open();
  auto* box = control<QLineEdit>("ResultText");
  for (const char* e : {"10^20", "0-10^20", "1/3"}) {
    press("dec:8");
    press(std::string("type:") + e);
    press("comEvaluate");
    EXPECT_EQ(box->cursorPosition(), 0) << e;
  }
  EXPECT_EQ(box->text().toStdString(), "0.33333333");
  // comUp brings back the previous entry, 0-10^20, and must also reset the cursor.
  press("comUp");
  EXPECT_EQ(box->text().toStdString(), "-100000000000000000000.00000000");
  EXPECT_EQ(box->cursorPosition(), 0);
  press("type:(1");
  press("comEvaluate");
  EXPECT_EQ(box->cursorPosition(), 0);
}

// Folding and unfolding at the DPIs users run: the read-back height in
// twips is off by up to a pixel's worth, which must not flip the state.
TEST_F(Form, MoreFoldsAndUnfoldsAtEveryDpi) {
  // At 108 DPI a pixel is 1440 / 108 ≈ 13.3 twips, so a height read back can be off by up to 1440
  // / dpi twips, the tolerance used below.
  for (const double dpi : {96.0, 100.0, 108.0, 144.0}) {
    // An empty settings file starts each DPI unfolded with the default sizes.
    write_settings("");
    open(dpi);
    QPushButton* more = control("comMore");
    EXPECT_FALSE(form_->folded()) << dpi;
    EXPECT_EQ(more->text().toStdString(), "简洁") << dpi;
    for (int round = 0; round < 2; ++round) {
      press("comMore");
      EXPECT_TRUE(form_->folded()) << dpi;
      EXPECT_EQ(more->text().toStdString(), "标准") << dpi;
      // Folded, the first keypad row starts at or below the window's bottom while "=" stays
      // inside.
      EXPECT_GE(control("comNum(7)")->y(), form_->height()) << dpi;
      EXPECT_LE(control("comEvaluate")->geometry().bottom(), form_->height()) << dpi;
      press("comMore");
      EXPECT_FALSE(form_->folded()) << dpi;
      EXPECT_EQ(more->text().toStdString(), "简洁") << dpi;
      EXPECT_LE(control("comCE")->geometry().bottom(), form_->height()) << dpi;
      EXPECT_NEAR(form_->height_twips(), TovForm::k_full_height, 1440 / dpi) << dpi;
    }
    // Closed folded, it opens folded with the caption that unfolds it.
    press("comMore");
    // Closing while folded stores the compact state, so the reopened form starts folded with the
    // unfolding caption.
    form_->close();
    form_.reset();
    open(dpi);
    EXPECT_TRUE(form_->folded()) << dpi << " " << settings_text();
    EXPECT_EQ(control("comMore")->text().toStdString(), "标准") << dpi;
    press("comMore");
    EXPECT_FALSE(form_->folded()) << dpi;
    form_.reset();

    // A stored compact height loads folded at this DPI too.
    write_settings("[LTov]\nFormHeight=2550\n");
    open(dpi);
    EXPECT_TRUE(form_->folded()) << dpi;
    EXPECT_EQ(control("comMore")->text().toStdString(), "标准") << dpi;
    form_.reset();
  }
}

// With gDraw never set, comGet leaves the box as it was, while comAdd and comMAdd empty it. The
// window stays visible throughout.
TEST_F(Form, DrawingKeysWithoutADrawing) {
  open();
  press("comNum(9)");
  press("comGet");
  EXPECT_EQ(expr(), "9");
  press("comAdd");
  EXPECT_EQ(expr(), "");
  press("comMAdd");
  EXPECT_EQ(expr(), "");
  EXPECT_TRUE(form_->isVisible());
}

// HistPos is a zero-based index into the history: after three results it is 2, the newest. comUp
// steps toward 0 and comDown toward the newest, each disabling itself at its end.
TEST_F(Form, BrowsingTheHistory) {
  open();
  QPushButton* up = control("comUp");
  QPushButton* down = control("comDown");
  // No history: each key disables itself and changes nothing.
  press("comUp");
  // With no history, one press disables the key itself, and a press of the other key re-enables
  // it.
  EXPECT_FALSE(up->isEnabled());
  EXPECT_EQ(expr(), "0");
  press("comDown");
  EXPECT_FALSE(down->isEnabled());
  EXPECT_TRUE(up->isEnabled());
  EXPECT_EQ(form_->HistPos(), 0);

  for (const char* e : {"1+1", "2+2", "3+3"}) {
    press(std::string("type:") + e);
    press("comEvaluate");
  }
  EXPECT_EQ(form_->HistPos(), 2);
  press("comDown");  // already at the newest entry
  EXPECT_FALSE(down->isEnabled());
  EXPECT_EQ(expr(), "3+3");
  press("comUp");
  EXPECT_EQ(expr(), "2+2");
  EXPECT_EQ(result(), "4.00");
  EXPECT_TRUE(down->isEnabled());
  press("comUp");
  EXPECT_EQ(expr(), "1+1");
  press("comUp");
  EXPECT_FALSE(up->isEnabled());
  EXPECT_EQ(expr(), "1+1");
  EXPECT_EQ(form_->HistPos(), 0);
  press("comDown");
  press("comDown");
  EXPECT_EQ(expr(), "3+3");
  EXPECT_EQ(result(), "6.00");

  // A new result makes the history browsable upwards again.
  press("comUp");
  press("comUp");
  press("comUp");
  ASSERT_FALSE(up->isEnabled());
  press("type:4+4");
  press("comEvaluate");
  EXPECT_TRUE(up->isEnabled());
  EXPECT_EQ(form_->HistPos(), 3);
  press("comUp");
  EXPECT_EQ(expr(), "3+3");
}

// Folding sets the compact height and the wider k_more_width; unfolding restores the full height.
TEST_F(Form, MoreFoldsAndUnfolds) {
  open();
  QPushButton* more = control("comMore");
  EXPECT_EQ(form_->height_twips(), TovForm::k_full_height);
  EXPECT_EQ(more->text().toStdString(), "简洁");
  press("comMore");
  EXPECT_EQ(form_->height_twips(), TovForm::k_compact_height);
  EXPECT_EQ(form_->width_twips(), TovForm::k_more_width);
  EXPECT_EQ(more->text().toStdString(), "标准");
  // The keypad rows lie below the compact window; the rows above stay.
  EXPECT_GE(control("comNum(7)")->y(), form_->height());
  EXPECT_LE(control("comMore")->geometry().bottom(), form_->height());
  EXPECT_LE(control("comEvaluate")->geometry().bottom(), form_->height());
  press("comMore");
  EXPECT_EQ(form_->height_twips(), TovForm::k_full_height);
  EXPECT_EQ(more->text().toStdString(), "简洁");
  EXPECT_LE(control("comCE")->geometry().bottom(), form_->height());
}

// The expression box is the window's twips width minus 375: 5310 - 375 folded, and 8000 - 375
// after the resize. The frame comes off because resize sets the client size.
TEST_F(Form, ExpressionBoxFollowsTheWindowWidth) {
  open();
  const Twips twips = Twips::of_screen(form_.get());
  press("comMore");
  EXPECT_EQ(control<QLineEdit>("ExprText")->width(), twips.to_pixels(5310 - 375));
  form_->resize(twips.to_pixels(8000 - Twips::k_frame_width), form_->height());
  EXPECT_EQ(control<QLineEdit>("ExprText")->width(), twips.to_pixels(8000 - 375));
}

// Value 6 stands for 8 - 6 = 2 decimals, and a single step down from 8 gives 1 decimal.
TEST_F(Form, DecimalsScrollBar) {
  open();
  QScrollBar* bar = control<QScrollBar>("VSDec");
  EXPECT_EQ(bar->value(), 6);
  EXPECT_EQ(control<QLineEdit>("txtDec")->text().toStdString(), "2");
  bar->setValue(8);
  EXPECT_EQ(modTov::gDecNum, 0);
  EXPECT_EQ(control<QLineEdit>("txtDec")->text().toStdString(), "0");
  bar->triggerAction(QAbstractSlider::SliderSingleStepSub);
  EXPECT_EQ(modTov::gDecNum, 1);
}

// 2/3 with 2 decimals copies the displayed "0.67" over whatever the clipboard held.
TEST_F(Form, CopyPutsTheResultOnTheClipboard) {
  open();
  press("type:2/3");
  press("comEvaluate");
  QApplication::clipboard()->setText("something else");
  press("comCopy");
  EXPECT_EQ(QApplication::clipboard()->text().toStdString(), "0.67");
}

// With "," as the decimal separator, "1,5" reads as 1.5 and the result shows as "2,50". Continuing
// with "*" reuses it as "2,5", without the trailing zero.
TEST_F(Form, ResultsFollowTheLocaleAndContinue) {
  test::Scoped_Number_Locale comma(',', '.');
  open();
  press("type:1,5+1");
  press("comEvaluate");
  EXPECT_EQ(result(), "2,50");
  press("comOperate(2)");
  EXPECT_EQ(expr(), "2,5*");
  press("comNum(2)");
  press("comEvaluate");
  EXPECT_EQ(result(), "5,00");
}

TEST_F(Form, SettingsDefaults) {
  open();
  EXPECT_EQ(form_->top_twips(), 0);
  EXPECT_EQ(form_->left_twips(), 0);
  EXPECT_EQ(form_->height_twips(), 4215);
  EXPECT_EQ(form_->width_twips(), 5190);
  EXPECT_EQ(modTov::gDecNum, 2);
  EXPECT_EQ(form_->windowTitle().toStdString(), "PilkoV1.01");
}

// Position and size are stored in twips, and the loaded 3000/1500 are placed through this screen's
// pixels.
TEST_F(Form, SettingsAreReadAtLoadAndWrittenAtClose) {
  write_settings(
      "[LTov]\nFormTop=1500\nFormLeft=3000\nFormHeight=2550\nFormWidth=5310\nDecNum=5\n");
  open();
  const Twips twips = Twips::of_screen(form_.get());
  EXPECT_EQ(form_->pos(), QPoint(twips.to_pixels(3000), twips.to_pixels(1500)));
  EXPECT_EQ(form_->height_twips(), 2550);
  EXPECT_EQ(form_->width_twips(), 5310);
  EXPECT_EQ(control("comMore")->text().toStdString(), "标准");
  EXPECT_EQ(modTov::gDecNum, 5);
  EXPECT_EQ(control<QScrollBar>("VSDec")->value(), 3);
  EXPECT_EQ(control<QLineEdit>("txtDec")->text().toStdString(), "5");

  // Unfolding before closing saves the full height 4215 in place of the loaded 2550.
  press("comMore");
  press("dec:7");
  // The move is given in twips converted to pixels, so the saved left and top are 600 and 900.
  form_->move(twips.to_pixels(600), twips.to_pixels(900));
  form_->close();
  const std::string text = settings_text();
  for (const char* line :
       {"FormTop=900", "FormLeft=600", "FormHeight=4215", "FormWidth=5310", "DecNum=7"}) {
    EXPECT_NE(text.find(line), std::string::npos) << line << " in " << text;
  }
  open();
  EXPECT_EQ(form_->top_twips(), 900);
  EXPECT_EQ(form_->height_twips(), 4215);
  EXPECT_EQ(modTov::gDecNum, 7);
}

// Each unconvertible value makes load throw an Automation_Error: type mismatch for text, for an
// empty value or for "2x", and overflow for 99999.
TEST_F(Form, StoredValuesThatDoNotConvertFailTheLoad) {
  static const struct {
    const char* settings;
    int32_t number;
  } k_cases[] = {
      {"[LTov]\nFormTop=abc\n", platform::k_err_type_mismatch},
      {"[LTov]\nFormHeight=\n", platform::k_err_type_mismatch},
      {"[LTov]\nDecNum=2x\n", platform::k_err_type_mismatch},
      {"[LTov]\nFormWidth=99999\n", platform::k_err_overflow},
  };
  for (const auto& c : k_cases) {
    write_settings(c.settings);
    // Built without a DPI and never shown; only load is exercised.
    TovForm form(platform::Settings_Store(settings_dir_.path()));
    try {
      form.load();
      ADD_FAILURE() << c.settings;
    } catch (const platform::Automation_Error& e) {
      EXPECT_EQ(e.number(), c.number) << c.settings;
    }
  }
}

// Section and key names match regardless of case, and 12 decimals are held at 8.
TEST_F(Form, OutOfRangeValuesAreKeptUsable) {
  write_settings("[ltov]\ndecnum=12\n");
  open();
  EXPECT_EQ(modTov::gDecNum, 8);
  // A window far to the right still saves a position the next load reads.
  const Twips twips = Twips::of_screen(form_.get());
  // 40000 twips lies beyond what the setting stores, so the saved left is capped at 32767.
  form_->move(twips.to_pixels(40000), 0);
  form_->close();
  EXPECT_NE(settings_text().find("FormLeft=32767"), std::string::npos) << settings_text();
  open();
  // Compared through a pixel round trip, since the widget position is kept in whole pixels.
  EXPECT_EQ(form_->left_twips(), twips.to_twips(twips.to_pixels(32767)));
}

// The controls of the window, where they are and what they tell the user.
TEST_F(Form, ControlsHaveTheirPlacesAndTooltips) {
  // Each control's geometry is its twips rectangle converted field by field to pixels. ExprText at
  // 96 DPI, for example, has left 8, top 8 and width 321.
  open();
  const Twips twips = Twips::of_screen(form_.get());
  static const struct {
    const char* name;
    int left, top, width, height;
    const char* caption;
    const char* tooltip;
  } k_controls[] = {
      {"ExprText", 120, 120, 4815, 250, "0", "请输入表达式"},
      {"ResultText", 1440, 480, 2895, 375, "0", "计算结果"},
      {"txtDec", 4560, 480, 270, 375, "2", "小数点位数"},
      {"comEvaluate", 4320, 1080, 615, 855, "=", "结果"},
      {"comMAdd", 3480, 1080, 615, 375, "连加", "连加"},
      {"comNum(0)", 2040, 3240, 615, 375, "0", "0"},
      {"comNum(10)", 2640, 3240, 615, 375, ".", "小数点"},
      {"comFunc(3)", 960, 2520, 615, 375, "sqr", "平方"},
      {"comOperate(5)", 960, 3240, 615, 375, ")", "右括号"},
      {"comCopy", 120, 1080, 615, 375, "", "复制"},
      {"comModify", 960, 1560, 615, 375, "", "修改文本"},
  };
  for (const auto& c : k_controls) {
    QWidget* w = form_->findChild<QWidget*>(QString::fromUtf8(c.name));
    ASSERT_NE(w, nullptr) << c.name;
    EXPECT_EQ(w->geometry(), QRect(twips.to_pixels(c.left), twips.to_pixels(c.top),
                                   twips.to_pixels(c.width), twips.to_pixels(c.height)))
        << c.name;
    EXPECT_EQ(w->toolTip().toStdString(), c.tooltip) << c.name;
    QString caption;
    if (auto* edit = qobject_cast<QLineEdit*>(w)) caption = edit->text();
    if (auto* button = qobject_cast<QPushButton*>(w)) {
      caption = button->text();
      // A button with an empty caption must show an icon instead.
      if (caption.isEmpty()) {
        EXPECT_FALSE(button->icon().isNull()) << c.name;
      }
    }
    EXPECT_EQ(caption.toStdString(), c.caption) << c.name;
  }
  // Every control of the window carries a tooltip except the scroll bar.
  int controls = 0;
  // Only direct, named children are counted: 40 controls, all with tooltips except the VSDec
  // scroll bar.
  for (QWidget* w : form_->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
    if (w->objectName().isEmpty()) continue;
    ++controls;
    if (w->objectName() != "VSDec") {
      EXPECT_FALSE(w->toolTip().isEmpty()) << w->objectName().toStdString();
    }
  }
  EXPECT_EQ(controls, 40);
}

// ShowTovForm on clsTov: one window per process, and a setting that does
// not convert reaches the caller.
TEST_F(Form, ShowTovFormShowsTheSingleForm) {
  // Uses the settings folder under the XDG_CONFIG_HOME that the test environment set, not the
  // fixture's folder.
  install();
  const std::string dir = std::string(std::getenv("XDG_CONFIG_HOME")) + "/pilko/settings";
  std::filesystem::create_directories(dir);
  std::ofstream(dir + "/MySection.ini") << "[LTov]\nFormTop=oops\n";
  clsTov& tov = modTov::gTov();
  // The user is told too, in a box (recorded here instead of shown).
  std::vector<std::string> told;
  // Messages are captured instead of shown; the failed load must report once, with the error text
  // and a mention of the settings.
  set_user_message_box([&](const std::string& text) { told.push_back(text); });
  try {
    tov.ShowTovForm();
    ADD_FAILURE() << "the load should fail";
  } catch (const platform::Automation_Error& e) {
    EXPECT_EQ(e.number(), platform::k_err_type_mismatch);
  }
  // A failed load leaves no current form.
  EXPECT_EQ(current_form(), nullptr);
  ASSERT_EQ(told.size(), 1u);
  EXPECT_NE(told[0].find("Type mismatch"), std::string::npos) << told[0];
  EXPECT_NE(told[0].find("设置"), std::string::npos) << told[0];
  set_user_message_box(nullptr);
  // Without a display (this offscreen run), the default box shows nothing
  // and returns at once.
  EXPECT_FALSE(has_visible_display());
  show_user_message("nobody sees this");

  // With the bad file removed, ShowTovForm shows a form, and calling it again returns that same
  // form.
  std::filesystem::remove(dir + "/MySection.ini");
  tov.ShowTovForm();
  TovForm* first = current_form();
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(first->isVisible());
  tov.ShowTovForm();
  EXPECT_EQ(current_form(), first);

  first->close();
  // Closing schedules the form's deletion, and flushing deferred deletes lets current_form go back
  // to null. The close has already written the default height.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(current_form(), nullptr);
  EXPECT_NE(read_file(dir + "/MySection.ini").find("FormHeight=4215"), std::string::npos);
}

}  // namespace
}  // namespace qz::pilko::form
