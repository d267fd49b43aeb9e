// The Win32 calculator window driven through its messages: button clicks
// as WM_COMMAND, the decimals' scroll bar as WM_VSCROLL, closing as
// WM_CLOSE; what it shows read back with GetWindowText.
#include "pilko/win32/tov_form.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "pilko/fake_drawing.h"
#include "pilko/form_rules.h"
#include "pilko/mod_tov.h"
#include "pilko/platform/automation_error.h"
#include "pilko/platform/object.h"
#include "pilko/platform/wide_text.h"
#include "pilko/test_locale.h"
#include "pilko/win32/form_opener.h"

namespace qz::pilko::win32 {
namespace {

using platform::Settings_Store;

// Window sizes go through whole pixels: a twips value comes back within
// one pixel's worth (15 twips at 96 DPI).
constexpr int k_pixel_slack = 30;

std::string window_text(HWND window) {
  wchar_t buffer[512] = L"";
  GetWindowTextW(window, buffer, 512);
  return platform::to_utf8(buffer);
}

// Reads at most 511 wide characters plus the terminating zero into a fixed buffer, so longer text
// comes back cut short. The long-text tests therefore measure their boxes with
// GetWindowTextLengthW instead.
void pump() {
  MSG message;
  // Drains every message queued for this thread without waiting. The close test calls it after
  // WM_CLOSE so that whatever the window queued while closing is handled before current_form() is
  // checked.
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

// Each test gets its own TovForm on a fresh settings folder under HKCU, named with a random
// number, plus a counter in place of the beep. The form is not loaded until the test calls load(),
// so settings a test saves first are the ones load reads.
class Tov_Form_Window : public ::testing::Test {
 public:
  // Delivers a click as the form's window would receive it: WM_COMMAND with the control's id in
  // the low word, BN_CLICKED in the high word and the control's handle as lParam. SendMessageW
  // runs the handler before it returns. The method is static so the DPI test, which builds its own
  // forms, can use it. A failed ASSERT_NE returns from click_on only, not from the calling test.
  static void click_on(TovForm& form, const char* name, int index = -1) {
    HWND control = form.control(name, index);
    ASSERT_NE(control, nullptr) << name << " " << index;
    SendMessageW(form.window(), WM_COMMAND,
                 MAKEWPARAM(TovForm::control_id(name, index), BN_CLICKED),
                 reinterpret_cast<LPARAM>(control));
  }

 protected:
  void SetUp() override {
    std::random_device seed;
    // The random folder keeps tests running in parallel from reading or deleting each other's
    // settings.
    folder_ = "Software\\PilkoTest\\" + std::to_string(seed());
    form_ = std::make_unique<TovForm>(Settings_Store(folder_));
    form_->set_beep([this] { ++beeps_; });
    // Sets the module-wide decimal count each test starts from; the keypad cases expect two
    // decimals, as in "9.00".
    modTov::gDecNum = 2;
  }
  void TearDown() override {
    // The form goes first, then gDraw is reset so a fake drawing installed by one test is not seen
    // by the next; the settings tree is removed last.
    form_.reset();
    modTov::gDraw = platform::Object();
    // Only this test's own key: tests run in parallel.
    RegDeleteTreeW(HKEY_CURRENT_USER, platform::to_wide(folder_).c_str());
  }

  void click(const char* name, int index = -1) { click_on(*form_, name, index); }
  // Keys named as on the keypad: "0".."9", ".", "+", "(", "sin", "^", "=",
  // "CE".
  void press(const std::string& key) {
    // A character's position in this string is its comOperate index: "+" 0, "-" 1, "*" 2, "/" 3,
    // "(" 4, ")" 5. So "(" clicks comOperate 4, the control whose caption the layout test checks
    // as "(".
    static const char* const k_operators = "+-*/()";
    // A digit clicks the comNum control with the same index, for example "7" clicks comNum 7; the
    // decimal point is comNum 10.
    if (key.size() == 1 && key[0] >= '0' && key[0] <= '9') return click("comNum", key[0] - '0');
    if (key == ".") return click("comNum", 10);
    if (key.size() == 1) {
      const char* at = std::strchr(k_operators, key[0]);
      if (at != nullptr) return click("comOperate", static_cast<int>(at - k_operators));
    }
    // Function keys use comFunc indexes 0, 1 and 3; no key name here maps to index 2.
    if (key == "sin") return click("comFunc", 0);
    if (key == "cos") return click("comFunc", 1);
    if (key == "sqr") return click("comFunc", 3);
    if (key == "^") return click("comPower");
    if (key == "=") return click("comEvaluate");
    if (key == "CE") return click("comCE");
    // FAIL records the failure and returns from press only; the rest of the test still runs.
    FAIL() << "no key " << key;
  }
  std::string expr() const { return window_text(form_->control("ExprText")); }
  std::string result() const { return window_text(form_->control("ResultText")); }
  std::string setting(const char* key) const {
    // "<missing>" is the default so that an absent key shows up as text; std::stoi on it would
    // throw.
    return Settings_Store(folder_).get("MySection", "LTov", key, "<missing>");
  }

  // Lives as long as the fixture, so it is in force from SetUp through TearDown.
  test::Scoped_Number_Locale locale_;
  std::string folder_;
  std::unique_ptr<TovForm> form_;
  // Counts calls of the beep callback installed in SetUp.
  int beeps_ = 0;
};

// A digit after "=" starts a new expression, while an operator or function after "=" carries on
// from the result, as "1+2=" then "+" gives "3+". The carried value is the shown text: 1/3 shows
// "0.33", so "*3" gives 0.99, not 1.00. "2^3^2" gives 64, so powers group from the left: (2^3)^2 =
// 64, not 2^9 = 512.
TEST_F(Tov_Form_Window, KeypadSequences) {
  static const struct {
    std::vector<std::string> keys;
    const char* expr;
    const char* result;
  } k_cases[] = {
      {{"7", "8", ".", "5"}, "78.5", "0"},
      {{"."}, "0.", "0"},
      {{"CE", "0", "3"}, "3", "0"},
      {{"(", "1", "+", "2", ")", "*", "3", "="}, "(1+2)*3", "9.00"},
      {{"1", "+", "2", "=", "7"}, "7", "3.00"},
      {{"1", "+", "2", "=", "+"}, "3+", "3.00"},
      {{"1", "+", "2", "=", "sin"}, "sin(3", "3.00"},
      {{"1", "6", "sqr", ")", "="}, "sqr(16)", "4.00"},
      {{"1", "/", "3", "=", "*", "3", "="}, "0.33*3", "0.99"},
      {{"2", "^", "3", "^", "2", "="}, "2^3^2", "64.00"},
  };
  for (const auto& c : k_cases) {
    // Reloading before each case clears the expression and result left by the previous case.
    form_->load();
    for (const std::string& key : c.keys) press(key);
    EXPECT_EQ(expr(), c.expr) << c.expr;
    EXPECT_EQ(result(), c.result) << c.expr;
  }
  EXPECT_EQ(beeps_, 0);
}

// A successful "1+2=" leaves one history entry. An unbalanced "(1+2=" puts an error text in the
// result box, beeps once and adds no entry.
TEST_F(Tov_Form_Window, FailedEvaluationBeepsAndKeepsTheHistory) {
  form_->load();
  for (const char* key : {"1", "+", "2", "="}) press(key);
  ASSERT_EQ(form_->HistCount(), 1);
  for (const char* key : {"CE", "(", "1", "+", "2", "="}) press(key);
  EXPECT_EQ(result(), "错误!缺少')'");
  EXPECT_EQ(beeps_, 1);
  EXPECT_EQ(form_->HistCount(), 1);
  // Passes when the evaluated flag is clear, or when it is set but the expression box still holds
  // the failed input.
  EXPECT_FALSE(form_->bEvaluated() && expr() != "(1+2");
}

TEST_F(Tov_Form_Window, HistoryIsBrowsedWithTheUpAndDownKeys) {
  form_->load();
  // Up with no history disables itself and changes nothing.
  click("comUp");
  EXPECT_FALSE(IsWindowEnabled(form_->control("comUp")));
  EXPECT_EQ(expr(), "0");
  // Three evaluations make three entries; HistPos 2 is the last of them, so positions count from
  // zero.
  for (const char* key : {"1", "+", "1", "=", "2", "*", "3", "=", "9", "-", "4", "="}) press(key);
  EXPECT_TRUE(IsWindowEnabled(form_->control("comUp")));
  EXPECT_EQ(form_->HistPos(), 2);
  click("comUp");
  EXPECT_EQ(expr(), "2*3");
  EXPECT_EQ(result(), "6.00");
  click("comUp");
  EXPECT_EQ(expr(), "1+1");
  // At the first entry, Up disables itself and the expression stays where it is.
  click("comUp");
  EXPECT_FALSE(IsWindowEnabled(form_->control("comUp")));
  EXPECT_EQ(expr(), "1+1");
  // Two Downs from entry 0 reach entry 2, "9-4". One more Down disables Down and leaves HistPos at
  // 2.
  click("comDown");
  click("comDown");
  EXPECT_EQ(expr(), "9-4");
  EXPECT_EQ(result(), "5.00");
  click("comDown");
  EXPECT_FALSE(IsWindowEnabled(form_->control("comDown")));
  EXPECT_EQ(form_->HistPos(), 2);
}

// In these readings the scroll position and the decimal count add up to 8: position 6 shows 2
// decimals here, and position 5 shows 3 in the settings test. One SB_LINEDOWN from 2 decimals
// gives 1; five SB_LINEUPs then give 6, and 2/3 shows "0.666667".
TEST_F(Tov_Form_Window, DecimalsFollowTheScrollBar) {
  form_->load();
  EXPECT_EQ(window_text(form_->control("txtDec")), "2");
  EXPECT_EQ(GetScrollPos(form_->control("VSDec"), SB_CTL), 6);
  // Down the bar is fewer decimals.
  SendMessageW(form_->window(), WM_VSCROLL, SB_LINEDOWN,
               reinterpret_cast<LPARAM>(form_->control("VSDec")));
  EXPECT_EQ(window_text(form_->control("txtDec")), "1");
  for (int k = 0; k < 5; ++k) {
    SendMessageW(form_->window(), WM_VSCROLL, SB_LINEUP,
                 reinterpret_cast<LPARAM>(form_->control("VSDec")));
  }
  EXPECT_EQ(window_text(form_->control("txtDec")), "6");
  for (const char* key : {"2", "/", "3", "="}) press(key);
  EXPECT_EQ(result(), "0.666667");
}

TEST_F(Tov_Form_Window, FoldingTwiceReturnsToTheSameHeight) {
  form_->load();
  EXPECT_EQ(window_text(form_->control("comMore")), "简洁");
  // The form loads unfolded at full height. The first click on comMore swaps its caption, drops to
  // the compact height and sets the width to k_more_width; the second click swaps the caption back
  // and restores the full height.
  EXPECT_NEAR(form_->height_twips(), TovForm::k_full_height, k_pixel_slack);
  click("comMore");
  EXPECT_EQ(window_text(form_->control("comMore")), "标准");
  EXPECT_NEAR(form_->height_twips(), TovForm::k_compact_height, k_pixel_slack);
  EXPECT_NEAR(form_->width_twips(), TovForm::k_more_width, k_pixel_slack);
  click("comMore");
  EXPECT_EQ(window_text(form_->control("comMore")), "简洁");
  EXPECT_NEAR(form_->height_twips(), TovForm::k_full_height, k_pixel_slack);
  // The expression box follows the width.
  RECT box{};
  GetWindowRect(form_->control("ExprText"), &box);
  // After folding and unfolding, the expression box is 375 twips narrower than the form, within
  // one pixel's slack.
  EXPECT_NEAR(form_->to_twips(box.right - box.left), TovForm::k_more_width - 375, k_pixel_slack);
}

TEST_F(Tov_Form_Window, ControlsSitWhereTheFormPutsThemInPixels) {
  form_->load();
  static const struct {
    const char* name;
    int index;
    int left, top, width, height;
    const char* caption;
  } k_cases[] = {
      {"comEvaluate", -1, 4320, 1080, 615, 855, "="}, {"comNum", 7, 2040, 2160, 615, 375, "7"},
      {"comOperate", 4, 120, 3240, 615, 375, "("},    {"comMAdd", -1, 3480, 1080, 615, 375, "连加"},
      {"VSDec", -1, 4800, 480, 255, 375, ""},
  };
  // Control positions in twips go through to_pixels and must match exactly, not within the slack.
  // MapWindowPoints with a null source treats the RECT as two POINTs and turns screen coordinates
  // into the form's client coordinates.
  for (const auto& c : k_cases) {
    HWND control = form_->control(c.name, c.index);
    RECT r{};
    GetWindowRect(control, &r);
    MapWindowPoints(nullptr, form_->window(), reinterpret_cast<POINT*>(&r), 2);
    EXPECT_EQ(r.left, form_->to_pixels(c.left)) << c.name;
    EXPECT_EQ(r.top, form_->to_pixels(c.top)) << c.name;
    EXPECT_EQ(r.right - r.left, form_->to_pixels(c.width)) << c.name;
    EXPECT_EQ(r.bottom - r.top, form_->to_pixels(c.height)) << c.name;
    // VSDec is given an empty caption, so only its position and size are checked.
    if (c.caption[0] != '\0') {
      EXPECT_EQ(window_text(control), c.caption) << c.name;
    }
  }
  EXPECT_EQ(window_text(form_->window()), "PilkoV1.01");
}

TEST_F(Tov_Form_Window, SettingsAreWrittenAtCloseAndReadAtLoad) {
  // Values are in twips. A height of 2550 loads the form folded, as comMore's caption shows, and
  // DecNum 3 puts the scroll bar at position 5.
  Settings_Store(folder_).save("MySection", "LTov",
                               {{"FormTop", "600"},
                                {"FormLeft", "900"},
                                {"FormHeight", "2550"},
                                {"FormWidth", "5190"},
                                {"DecNum", "3"}},
                               nullptr);
  form_->load();
  EXPECT_NEAR(form_->top_twips(), 600, k_pixel_slack);
  EXPECT_NEAR(form_->left_twips(), 900, k_pixel_slack);
  EXPECT_NEAR(form_->height_twips(), 2550, k_pixel_slack);
  EXPECT_EQ(window_text(form_->control("comMore")), "标准");
  EXPECT_EQ(window_text(form_->control("txtDec")), "3");
  EXPECT_EQ(GetScrollPos(form_->control("VSDec"), SB_CTL), 5);
  // One step up sets 4 decimals; WM_CLOSE then stores that value together with the position set
  // next.
  SendMessageW(form_->window(), WM_VSCROLL, SB_LINEUP,
               reinterpret_cast<LPARAM>(form_->control("VSDec")));
  SetWindowPos(form_->window(), nullptr, form_->to_pixels(1500), form_->to_pixels(300), 0, 0,
               SWP_NOSIZE | SWP_NOZORDER);
  SendMessageW(form_->window(), WM_CLOSE, 0, 0);
  // Closing destroys the window, after which window() returns nullptr; the stored numbers come
  // back in twips, within one pixel's slack.
  EXPECT_EQ(form_->window(), nullptr);
  EXPECT_NEAR(std::stoi(setting("FormTop")), 300, k_pixel_slack);
  EXPECT_NEAR(std::stoi(setting("FormLeft")), 1500, k_pixel_slack);
  EXPECT_NEAR(std::stoi(setting("FormHeight")), 2550, k_pixel_slack);
  EXPECT_NEAR(std::stoi(setting("FormWidth")), 5190, k_pixel_slack);
  EXPECT_EQ(setting("DecNum"), "4");
}

TEST_F(Tov_Form_Window, AStoredSettingThatDoesNotConvertFailsTheLoad) {
  static const struct {
    const char* value;
    int32_t number;
  } k_cases[] = {{"abc", platform::k_err_type_mismatch}, {"70000", platform::k_err_overflow}};
  // Each case overwrites FormWidth and reloads. "abc" makes load throw with the type-mismatch
  // number and "70000" with the overflow number, instead of falling back to a default.
  for (const auto& c : k_cases) {
    Settings_Store(folder_).save("MySection", "LTov", {{"FormWidth", c.value}}, nullptr);
    try {
      form_->load();
      ADD_FAILURE() << c.value << " loaded";
    } catch (const platform::Automation_Error& e) {
      EXPECT_EQ(e.number(), c.number) << c.value;
    }
  }
}

TEST_F(Tov_Form_Window, CopyPutsTheResultOnTheClipboard) {
  form_->load();
  for (const char* key : {"2", "/", "3", "="}) press(key);
  // The result shows "0.67" with two decimals, and comCopy puts that shown text on the clipboard
  // as CF_UNICODETEXT.
  click("comCopy");
  ASSERT_TRUE(OpenClipboard(nullptr));
  // The clipboard owns this handle, so the test only locks and unlocks it and never frees it.
  HANDLE data = GetClipboardData(CF_UNICODETEXT);
  ASSERT_NE(data, nullptr);
  const std::string copied = platform::to_utf8(static_cast<const wchar_t*>(GlobalLock(data)));
  GlobalUnlock(data);
  CloseClipboard();
  EXPECT_EQ(copied, "0.67");
}

TEST_F(Tov_Form_Window, DrawingKeysFetchTextsFromTheDrawing) {
  auto log = std::make_shared<test::Call_Log>();
  auto* drawing = new test::Fake_Drawing(log);
  // adopt takes ownership of the Fake_Drawing, and the raw pointer stays usable while draw lives.
  // The drawing is set in gDraw before load.
  const platform::Object draw = platform::Object::adopt(drawing);
  modTov::gDraw = draw;
  form_->load();
  // comGet turns the picked text "12.50 m" into "12.5". With "3" and "4 pcs" picked, comAdd gives
  // "3+4", and comModify then writes the result text into the picked entity.
  drawing->pick(drawing->add_entity("AcDbText", "12.50 m"));
  click("comGet");
  EXPECT_EQ(expr(), "12.5");
  drawing->pick(drawing->add_entity("AcDbText", "3"));
  drawing->pick(drawing->add_entity("AcDbText", "4 pcs"));
  click("comAdd");
  EXPECT_EQ(expr(), "3+4");
  press("=");
  EXPECT_EQ(result(), "7.00");
  const platform::Object target = drawing->add_entity("AcDbText", "old");
  drawing->pick(target);
  click("comModify");
  EXPECT_EQ(static_cast<test::Fake_Entity*>(target.get())->text(), "7.00");
}

// The box takes one unit more than the limit, so that an edit past it
// arrives to be taken back. (A box actually filled to 1 Mi units is left to
// the Linux form's test and to Form_Keys' own: Wine's edit control lays out
// such a line for minutes.)
TEST_F(Tov_Form_Window, ExpressionBoxHoldsLongSums) {
  form_->load();
  HWND box = form_->control("ExprText");
  // The box's limit is one more than k_expr_max_length.
  EXPECT_EQ(static_cast<size_t>(SendMessageW(box, EM_GETLIMITTEXT, 0, 0)), k_expr_max_length + 1);
  // Past an edit box's default limit of 32,767, typing still goes in.
  const std::wstring long_sum(33000, L'1');
  SetWindowTextW(box, long_sum.c_str());
  SendMessageW(box, EM_SETSEL, long_sum.size(), long_sum.size());
  // 33,000 ones plus a '2' typed at the end give 33,001 characters, with no beep.
  SendMessageW(box, WM_CHAR, L'2', 0);
  EXPECT_EQ(GetWindowTextLengthW(box), 33001);
  EXPECT_EQ(beeps_, 0);
}

TEST_F(Tov_Form_Window, EnterInTheExpressionBoxEvaluates) {
  form_->load();
  SetWindowTextW(form_->control("ExprText"), L"6*7");
  // A WM_CHAR of VK_RETURN in the expression box evaluates it and adds a history entry, the same
  // as "=".
  SendMessageW(form_->control("ExprText"), WM_CHAR, VK_RETURN, 0);
  EXPECT_EQ(result(), "42.00");
  EXPECT_EQ(form_->HistCount(), 1);
}

TEST_F(Tov_Form_Window, ModifyRefusesToWriteAnErrorText) {
  auto log = std::make_shared<test::Call_Log>();
  auto* drawing = new test::Fake_Drawing(log);
  const platform::Object draw = platform::Object::adopt(drawing);
  modTov::gDraw = draw;
  form_->load();
  const platform::Object target = drawing->add_entity("AcDbText", "old");
  drawing->pick(target);
  for (const char* key : {"(", "1", "+", "2", "="}) press(key);
  ASSERT_EQ(result(), "错误!缺少')'");
  ASSERT_EQ(beeps_, 1);
  // The log is cleared after the setup calls, so any call comModify makes on the drawing would
  // show. The log->front() in the failure message is only evaluated if the expectation fails, so
  // it is never read from an empty log.
  log->clear();
  click("comModify");
  EXPECT_EQ(beeps_, 2);
  EXPECT_EQ(static_cast<test::Fake_Entity*>(target.get())->text(), "old");
  EXPECT_TRUE(log->empty()) << "the drawing was called: " << log->front();
}

TEST_F(Tov_Form_Window, LongResultsShowTheirStart) {
  form_->load();
  HWND box = form_->control("ResultText");
  // The box is narrower than the text: a caret at the end scrolls it.
  SetWindowTextW(box, std::wstring(200, L'9').c_str());
  SendMessageW(box, EM_SETSEL, 200, 200);
  SendMessageW(box, EM_SCROLLCARET, 0, 0);
  // For a single-line edit box, EM_GETFIRSTVISIBLELINE gives the index of the first visible
  // character; a value above 0 proves the box has scrolled.
  ASSERT_GT(SendMessageW(box, EM_GETFIRSTVISIBLELINE, 0, 0), 0);
  // SB_TOP moves the bar to its top end, the side with more decimals, so that 10^40 gives a long
  // result text.
  SendMessageW(form_->window(), WM_VSCROLL, SB_TOP,
               reinterpret_cast<LPARAM>(form_->control("VSDec")));
  for (const char* key : {"1", "0", "^", "4", "0", "="}) press(key);
  EXPECT_EQ(result().substr(0, 5), "10000");
  // After the new result is shown, the box is scrolled back to its first character.
  EXPECT_EQ(SendMessageW(box, EM_GETFIRSTVISIBLELINE, 0, 0), 0);
}

// Folding decides by pixels: twips read back from pixels are off by up
// to a pixel's worth, which at some DPIs puts the compact height above
// 2550 and made the second click fold again.
TEST(Tov_Form_Dpi, MoreFoldsAndUnfoldsAtEveryDpi) {
  // Every DPI gets its own form on the same random folder, and the folder is removed once the loop
  // ends. Each pass clicks comMore twice on that form.
  std::random_device seed;
  const std::string folder = "Software\\PilkoTest\\" + std::to_string(seed());
  for (const double dpi : {96.0, 97.0, 100.0, 108.0, 120.0, 144.0}) {
    TovForm form(Settings_Store(folder), dpi);
    form.load();
    ASSERT_FALSE(form.folded()) << dpi;
    Tov_Form_Window::click_on(form, "comMore");
    EXPECT_TRUE(form.folded()) << dpi;
    EXPECT_EQ(window_text(form.control("comMore")), "标准") << dpi;
    Tov_Form_Window::click_on(form, "comMore");
    EXPECT_FALSE(form.folded()) << dpi;
    EXPECT_EQ(window_text(form.control("comMore")), "简洁") << dpi;
    // Compared in pixels: the twips read back may differ from k_full_height by up to a pixel's
    // worth.
    EXPECT_EQ(form.to_pixels(form.height_twips()), form.to_pixels(TovForm::k_full_height)) << dpi;
  }
  RegDeleteTreeW(HKEY_CURRENT_USER, platform::to_wide(folder).c_str());
}

TEST(Show_Tov_Form, ShowsWithoutBlockingAndReportsABadSetting) {
  // A default Settings_Store, so this test writes to the same settings that show_tov_form reads.
  const Settings_Store store;
  ASSERT_TRUE(store.save("MySection", "LTov", {{"FormTop", "x"}}, nullptr));
  std::vector<std::string> boxes;
  // Error messages are collected here instead of being shown in a box.
  set_error_box([&](const std::string& message) { boxes.push_back(message); });
  // A FormTop of "x" throws and shows exactly one box: k_text_settings_unreadable followed by
  // "Type mismatch". No form is left behind.
  EXPECT_THROW(show_tov_form(), platform::Automation_Error);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0], std::string(k_text_settings_unreadable) + "Type mismatch");
  EXPECT_EQ(current_form(), nullptr);

  ASSERT_TRUE(store.save("MySection", "LTov", {{"FormTop", "0"}}, nullptr));
  show_tov_form();  // returns at once: the caller's loop runs the window
  ASSERT_NE(current_form(), nullptr);
  EXPECT_TRUE(IsWindowVisible(current_form()->window()));
  TovForm* first = current_form();
  show_tov_form();  // one instance
  EXPECT_EQ(current_form(), first);
  // WM_CLOSE followed by pump clears current_form() and stores the form's settings, FormHeight
  // among them.
  SendMessageW(current_form()->window(), WM_CLOSE, 0, 0);
  pump();
  EXPECT_EQ(current_form(), nullptr);
  EXPECT_NE(store.get("MySection", "LTov", "FormHeight"), std::nullopt);
}

}  // namespace
}  // namespace qz::pilko::win32
