#include "pilko/form/tov_form.h"

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QFontDatabase>
#include <QLineEdit>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollBar>
#include <algorithm>
#include <iostream>
#include <limits>

#include "pilko/cls_tov.h"
#include "pilko/form/form_pictures.h"
#include "pilko/form/twips.h"
#include "pilko/mod_tov.h"
#include "pilko/number_text.h"
#include "pilko/platform/automation_error.h"
#include "pilko/platform/number_conversion.h"
#include "pilko/platform/variant.h"

namespace qz::pilko::form {
namespace {

// Settings store names and defaults.
constexpr char k_application[] = "MySection";
constexpr char k_section[] = "LTov";
constexpr char k_key_top[] = "FormTop";
constexpr char k_key_left[] = "FormLeft";
constexpr char k_key_height[] = "FormHeight";
constexpr char k_key_width[] = "FormWidth";
constexpr char k_key_decimals[] = "DecNum";

constexpr int k_max_decimals = 8;
// comOperate's index of "(".
constexpr int k_open_parenthesis = 4;
// ExprText keeps this distance from the window's right edge.
constexpr int k_expr_right_margin = 375;

constexpr char k_caption[] = "PilkoV1.01";
constexpr char k_more_compact[] = "简洁";   // shown at full height: fold
constexpr char k_more_standard[] = "标准";  // shown folded: unfold

enum class Kind { edit, read_only, button, picture, scroll };

// Every control: name, index in its control array (-1 for none), kind,
// caption, position and size in twips, tooltip.
struct Control {
  const char* name;
  int index;
  Kind kind;
  const char* caption;
  int left, top, width, height;
  const char* tooltip;
  Picture picture;
};

constexpr int k_w = 615;  // command buttons
constexpr int k_h = 375;

const Control k_controls[] = {
    {"ExprText", -1, Kind::edit, "0", 120, 120, 4935, 250, "请输入表达式", Picture::up},
    {"comUp", -1, Kind::picture, "", 120, 480, k_w, k_h, "上翻", Picture::up},
    {"comDown", -1, Kind::picture, "", 720, 480, k_w, k_h, "下翻", Picture::down},
    {"ResultText", -1, Kind::read_only, "0", 1440, 480, 2895, k_h, "计算结果", Picture::up},
    {"txtDec", -1, Kind::read_only, "8", 4560, 480, 270, k_h, "小数点位数", Picture::up},
    {"VSDec", -1, Kind::scroll, "", 4800, 480, 255, k_h, "", Picture::up},
    {"comCopy", -1, Kind::picture, "", 120, 1080, k_w, k_h, "复制", Picture::copy},
    {"comGet", -1, Kind::picture, "", 960, 1080, k_w, k_h, "获取文本", Picture::get_text},
    {"comAdd", -1, Kind::button, "A+B", 1800, 1080, k_w, k_h, "相加", Picture::up},
    {"comSubtract", -1, Kind::button, "A-B", 2640, 1080, k_w, k_h, "相减", Picture::up},
    {"comMAdd", -1, Kind::button, "连加", 3480, 1080, k_w, k_h, "连加", Picture::up},
    {"comEvaluate", -1, Kind::button, "=", 4320, 1080, k_w, 855, "结果", Picture::up},
    {"comMore", -1, Kind::button, k_more_compact, 120, 1560, k_w, k_h, "界面模式", Picture::up},
    {"comModify", -1, Kind::picture, "", 960, 1560, k_w, k_h, "修改文本", Picture::modify_text},
    {"comMultiply", -1, Kind::button, "A*B", 1800, 1560, k_w, k_h, "相乘", Picture::up},
    {"comDivision", -1, Kind::button, "A/B", 2640, 1560, k_w, k_h, "相除", Picture::up},
    {"comMMultiply", -1, Kind::button, "连乘", 3480, 1560, k_w, k_h, "连乘", Picture::up},
    {"comFunc", 0, Kind::button, "sin", 120, 2160, k_w, k_h, "正弦", Picture::up},
    {"comFunc", 1, Kind::button, "cos", 120, 2520, k_w, k_h, "余弦", Picture::up},
    {"comFunc", 2, Kind::button, "tan", 120, 2880, k_w, k_h, "正切", Picture::up},
    {"comFunc", 3, Kind::button, "sqr", 960, 2520, k_w, k_h, "平方", Picture::up},
    {"comPower", -1, Kind::button, "X^Y", 960, 2160, k_w, k_h, "乘方", Picture::up},
    {"comOperate", 0, Kind::button, "+", 4200, 2160, k_w, k_h, "加", Picture::up},
    {"comOperate", 1, Kind::button, "-", 4200, 2520, k_w, k_h, "减", Picture::up},
    {"comOperate", 2, Kind::button, "*", 4200, 2880, k_w, k_h, "乘", Picture::up},
    {"comOperate", 3, Kind::button, "/", 4200, 3240, k_w, k_h, "除", Picture::up},
    {"comOperate", 4, Kind::button, "(", 120, 3240, k_w, k_h, "左括号", Picture::up},
    {"comOperate", 5, Kind::button, ")", 960, 3240, k_w, k_h, "右括号", Picture::up},
    {"comNum", 7, Kind::button, "7", 2040, 2160, k_w, k_h, "7", Picture::up},
    {"comNum", 8, Kind::button, "8", 2640, 2160, k_w, k_h, "8", Picture::up},
    {"comNum", 9, Kind::button, "9", 3240, 2160, k_w, k_h, "9", Picture::up},
    {"comNum", 4, Kind::button, "4", 2040, 2520, k_w, k_h, "4", Picture::up},
    {"comNum", 5, Kind::button, "5", 2640, 2520, k_w, k_h, "5", Picture::up},
    {"comNum", 6, Kind::button, "6", 3240, 2520, k_w, k_h, "6", Picture::up},
    {"comNum", 1, Kind::button, "1", 2040, 2880, k_w, k_h, "1", Picture::up},
    {"comNum", 2, Kind::button, "2", 2640, 2880, k_w, k_h, "2", Picture::up},
    {"comNum", 3, Kind::button, "3", 3240, 2880, k_w, k_h, "3", Picture::up},
    {"comNum", 0, Kind::button, "0", 2040, 3240, k_w, k_h, "0", Picture::up},
    {"comNum", 10, Kind::button, ".", 2640, 3240, k_w, k_h, "小数点", Picture::up},
    {"comCE", -1, Kind::button, "CE", 3240, 3240, k_w, k_h, "清除", Picture::up},
};

std::string trim_spaces(const std::string& s) {
  const size_t a = s.find_first_not_of(' ');
  if (a == std::string::npos) return {};
  const size_t b = s.find_last_not_of(' ');
  return s.substr(a, b - a + 1);
}

QString text_of(const std::string& s) { return QString::fromStdString(s); }

// SimSun where installed, otherwise an installed font that writes Chinese.
QFont calculator_font() {
  const QStringList families = QFontDatabase::families();
  static const char* const k_preferred[] = {"SimSun",           "宋体",
                                            "NSimSun",          "WenQuanYi Zen Hei",
                                            "Noto Sans CJK SC", "Noto Serif CJK SC",
                                            "AR PL UMing CN",   "Droid Sans Fallback"};
  QString family;
  for (const char* name : k_preferred) {
    if (families.contains(QString::fromUtf8(name), Qt::CaseInsensitive)) {
      family = QString::fromUtf8(name);
      break;
    }
  }
  if (family.isEmpty()) {
    const QStringList chinese = QFontDatabase::families(QFontDatabase::SimplifiedChinese);
    if (!chinese.isEmpty()) family = chinese.front();
  }
  QFont font = QApplication::font();
  if (!family.isEmpty()) font.setFamily(family);
  font.setPointSize(9);
  return font;
}

int16_t clamp_to_int16(int value) {
  return static_cast<int16_t>(std::clamp<int>(value, std::numeric_limits<int16_t>::min(),
                                              std::numeric_limits<int16_t>::max()));
}

}  // namespace

TovForm::TovForm(platform::Settings_Store settings, double dpi)
    : settings_(std::move(settings)), dpi_(dpi), beep_([] { QApplication::beep(); }) {
  build();
}

Twips TovForm::twips() const { return dpi_ > 0 ? Twips(dpi_) : Twips::of_screen(this); }

TovForm::~TovForm() = default;

void TovForm::build() {
  setObjectName("TovForm");
  setWindowTitle(k_caption);
  setWindowIcon(window_icon());
  setFont(calculator_font());
  const Twips twips = this->twips();

  for (const Control& c : k_controls) {
    QWidget* widget = nullptr;
    switch (c.kind) {
      case Kind::edit:
      case Kind::read_only: {
        auto* edit = new QLineEdit(text_of(c.caption), this);
        edit->setReadOnly(c.kind == Kind::read_only);
        widget = edit;
        break;
      }
      case Kind::button:
        widget = new QPushButton(QString::fromUtf8(c.caption), this);
        break;
      case Kind::picture: {
        auto* button = new QPushButton(this);
        button->setIcon(picture(c.picture));
        button->setIconSize(QSize(16, 16));
        widget = button;
        break;
      }
      case Kind::scroll: {
        auto* bar = new QScrollBar(Qt::Vertical, this);
        bar->setRange(0, k_max_decimals);
        bar->setSingleStep(1);
        bar->setPageStep(1);
        widget = bar;
        break;
      }
    }
    const QString name = QString::fromUtf8(c.name);
    widget->setObjectName(c.index < 0 ? name : name + "(" + QString::number(c.index) + ")");
    if (c.tooltip[0] != '\0') widget->setToolTip(QString::fromUtf8(c.tooltip));
    widget->setGeometry(twips.to_pixels(c.left), twips.to_pixels(c.top), twips.to_pixels(c.width),
                        twips.to_pixels(c.height));
    auto* button = qobject_cast<QPushButton*>(widget);
    const std::string n = c.name;
    const int index = c.index;
    if (button != nullptr) {
      button->setAutoDefault(false);
      std::function<void()> handler;
      if (n == "comNum") {
        handler = [this, index] { comNum_Click(index); };
      } else if (n == "comOperate") {
        handler = [this, index] { comOperate_Click(index); };
      } else if (n == "comFunc") {
        handler = [this, index] { comFunc_Click(index); };
      } else if (n == "comPower") {
        handler = [this] { comPower_Click(); };
      } else if (n == "comEvaluate") {
        handler = [this] { comEvaluate_Click(); };
      } else if (n == "comCE") {
        handler = [this] { comCE_Click(); };
      } else if (n == "comCopy") {
        handler = [this] { comCopy_Click(); };
      } else if (n == "comUp") {
        comUp_ = button;
        handler = [this] { comUp_Click(); };
      } else if (n == "comDown") {
        comDown_ = button;
        handler = [this] { comDown_Click(); };
      } else if (n == "comMore") {
        comMore_ = button;
        handler = [this] { comMore_Click(); };
      } else if (n == "comGet") {
        handler = [this] { comGet_Click(); };
      } else if (n == "comModify") {
        handler = [this] { comModify_Click(); };
      } else if (n == "comAdd") {
        handler = [this] { fetch_expression(&clsTov::FunAdd); };
      } else if (n == "comSubtract") {
        handler = [this] { fetch_expression(&clsTov::FunSubtract); };
      } else if (n == "comMultiply") {
        handler = [this] { fetch_expression(&clsTov::FunMultiply); };
      } else if (n == "comDivision") {
        handler = [this] { fetch_expression(&clsTov::FunDivision); };
      } else if (n == "comMAdd") {
        handler = [this] { fetch_expression(&clsTov::MultiAdd); };
      } else if (n == "comMMultiply") {
        handler = [this] { fetch_expression(&clsTov::MultiMultiply); };
      }
      connect(button, &QPushButton::clicked, this, handler);
    } else if (n == "ExprText") {
      ExprText_ = static_cast<QLineEdit*>(widget);
      // One above the limit, so that an edit past it arrives whole enough
      // to be recognised and taken back (expression_edited).
      ExprText_->setMaxLength(static_cast<int>(k_expr_max_length + 1));
      connect(ExprText_, &QLineEdit::textEdited, this, [this] { expression_edited(); });
      connect(ExprText_, &QLineEdit::textChanged, this, [this](const QString& text) {
        if (!expression_fits(static_cast<size_t>(text.size()))) return;
        fitting_expr_ = text;  // shared, not copied
        fitting_cursor_ = ExprText_->cursorPosition();
      });
      fitting_expr_ = ExprText_->text();
      // Enter in the expression box is "=".
      connect(ExprText_, &QLineEdit::returnPressed, this, [this] { comEvaluate_Click(); });
    } else if (n == "ResultText") {
      ResultText_ = static_cast<QLineEdit*>(widget);
    } else if (n == "txtDec") {
      txtDec_ = static_cast<QLineEdit*>(widget);
    } else if (n == "VSDec") {
      VSDec_ = static_cast<QScrollBar*>(widget);
      connect(VSDec_, &QScrollBar::valueChanged, this, [this](int value) { VSDec_Change(value); });
    }
  }
  set_height_twips(k_full_height);
  set_width_twips(5190);
}

void TovForm::load() {
  set_result("0");
  set_expr("0");
  bEvaluated_ = false;
  HistCount_ = 0;
  HistPos_ = 0;
  Hist_.clear();

  auto read = [this](const char* key, const char* fallback) {
    return platform::Variant(settings_.get(k_application, k_section, key, fallback)).to_integer();
  };
  nTop_ = read(k_key_top, "0");
  nLeft_ = read(k_key_left, "0");
  nHeight_ = read(k_key_height, "4215");
  nWidth_ = read(k_key_width, "5190");
  // A stored count outside the scroll bar's range is brought into it.
  modTov::gDecNum =
      static_cast<int16_t>(std::clamp<int>(read(k_key_decimals, "2"), 0, k_max_decimals));

  const Twips twips = this->twips();
  move(pos().x(), twips.to_pixels(nTop_));
  move(twips.to_pixels(nLeft_), pos().y());
  set_height_twips(nHeight_);
  set_width_twips(nWidth_);

  comMore_->setText(folded() ? k_more_standard : k_more_compact);
  VSDec_->setValue(k_max_decimals - modTov::gDecNum);
  txtDec_->setText(QString::number(modTov::gDecNum));
}

int TovForm::top_twips() const { return twips().to_twips(pos().y()); }
int TovForm::left_twips() const { return twips().to_twips(pos().x()); }
int TovForm::width_twips() const { return twips().to_twips(width()) + Twips::k_frame_width; }
int TovForm::height_twips() const { return twips().to_twips(height()) + Twips::k_frame_height; }
bool TovForm::folded() const { return is_folded(height(), twips().dpi()); }

void TovForm::set_height_twips(int height) {
  resize(width(), client_height_pixels(height, twips().dpi()));
}

void TovForm::set_width_twips(int width) {
  resize(std::max(1, twips().to_pixels(width - Twips::k_frame_width)), this->height());
}

void TovForm::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  const Twips twips = this->twips();
  ExprText_->resize(std::max(0, twips.to_pixels(width_twips() - k_expr_right_margin)),
                    ExprText_->height());
}

void TovForm::closeEvent(QCloseEvent* event) {
  save_settings();
  event->accept();
}

void TovForm::save_settings() {
  const std::vector<std::pair<std::string, std::string>> values = {
      {k_key_top, std::to_string(clamp_to_int16(top_twips()))},
      {k_key_left, std::to_string(clamp_to_int16(left_twips()))},
      {k_key_height, std::to_string(clamp_to_int16(height_twips()))},
      {k_key_width, std::to_string(clamp_to_int16(width_twips()))},
      {k_key_decimals, txtDec_->text().toStdString()},
  };
  std::string error;
  if (!settings_.save(k_application, k_section, values, &error)) {
    // Closing goes on; the next load uses what was stored before.
    std::cerr << "Pilko: the calculator's settings were not saved: " << error << '\n';
  }
}

std::string TovForm::expr() const { return ExprText_->text().toStdString(); }

bool TovForm::set_expr(const std::string& text) {
  const QString box_text = text_of(text);
  if (!expression_fits(static_cast<size_t>(box_text.size()))) {
    refuse_long_expression();
    return false;
  }
  ExprText_->setText(box_text);
  return true;
}

void TovForm::refuse_long_expression() {
  beep_();
  set_result(QString::fromUtf8(k_text_expr_too_long));
}

void TovForm::expression_edited() {
  if (expression_fits(static_cast<size_t>(ExprText_->text().size()))) return;
  // Back to the text before this edit (an undo step may hold more typing).
  ExprText_->setText(fitting_expr_);
  ExprText_->setCursorPosition(fitting_cursor_);
  refuse_long_expression();
}

void TovForm::set_result(const QString& text) {
  ResultText_->setText(text);
  // A line edit shows the end of a text that is too long for it; a
  // number is read from its start ("10^20" would show as "000…0.00").
  ResultText_->setCursorPosition(0);
}

std::string TovForm::result_number_text() const {
  // The result box shows the locale's decimal separator; read it back with
  // it, so that "0,67" continues as 0.67 and not as 0.
  const double value = leading_number(ResultText_->text().toStdString(),
                                      platform::number_punctuation().decimal_point);
  std::string text = platform::double_to_text(value);
  const size_t start = text.find_first_not_of(' ');
  if (start != std::string::npos) {
    if (text.compare(start, 1, ".") == 0) {
      text.insert(start, "0");
    } else if (text.compare(start, 2, "-.") == 0) {
      text.replace(start, 1, "-0");
    }
  }
  return text;
}

void TovForm::continue_from_result() {
  if (bEvaluated_) {
    set_expr(result_number_text());
    bEvaluated_ = false;
  }
}

void TovForm::comNum_Click(int Index) {
  if (bEvaluated_) {
    set_expr("0");
    bEvaluated_ = false;
  }
  if (Index < 10) {
    const std::string digit(1, static_cast<char>('0' + Index));
    set_expr(trim_spaces(expr()) == "0" ? digit : expr() + digit);
  } else {
    if (trim_spaces(expr()).empty()) set_expr("0");
    set_expr(expr() + ".");
  }
}

void TovForm::comOperate_Click(int Index) {
  static const char* const k_operators[] = {"+", "-", "*", "/", "(", ")"};
  continue_from_result();
  // An opening parenthesis starts an expression, like a digit or a
  // function does: "0(" could never be evaluated.
  if (Index == k_open_parenthesis && trim_spaces(expr()) == "0") {
    set_expr(k_operators[Index]);
    return;
  }
  set_expr(expr() + k_operators[Index]);
}

void TovForm::comPower_Click() {
  continue_from_result();
  set_expr(expr() + "^");
}

void TovForm::comFunc_Click(int Index) {
  static const char* const k_functions[] = {"sin", "cos", "tan", "sqr"};
  continue_from_result();
  const std::string typed = trim_spaces(expr());
  const std::string name = std::string(k_functions[Index]) + "(";
  set_expr(typed == "0" ? name : name + typed);
}

void TovForm::comEvaluate_Click() {
  const int decimals = modTov::gDecNum;
  const std::string text = expr();
  set_result("0");
  try {
    const double value = modTov::gTov().EvaluateExpr(text);
    const std::string result = FormatResult(value, decimals);
    if (HistCount_ == std::numeric_limits<int16_t>::max()) {
      throw platform::Automation_Error::runtime(platform::k_err_overflow,
                                                platform::k_runtime_source);
    }
    set_result(text_of(result));
    bEvaluated_ = true;
    HistPos_ = HistCount_;
    ++HistCount_;
    Hist_.push_back(HistEntry{text, result});
    // There is history to browse now, whatever the browse keys did before.
    comUp_->setEnabled(true);
  } catch (const platform::Automation_Error& e) {
    beep_();
    set_result(text_of(e.description()));
  } catch (const std::bad_alloc&) {
    beep_();
    set_result(platform::runtime_error_text(platform::k_err_out_of_memory));
  }
}

void TovForm::comCE_Click() { set_expr("0"); }

void TovForm::comCopy_Click() {
  QClipboard* clipboard = QGuiApplication::clipboard();
  clipboard->clear();
  clipboard->setText(ResultText_->text());
}

void TovForm::comUp_Click() {
  --HistPos_;
  comDown_->setEnabled(true);
  if (HistPos_ < 0) {
    ++HistPos_;
    comUp_->setEnabled(false);
  } else if (static_cast<size_t>(HistPos_) < Hist_.size()) {
    set_expr(Hist_[static_cast<size_t>(HistPos_)].Expr);
    set_result(text_of(Hist_[static_cast<size_t>(HistPos_)].Result));
  }
}

void TovForm::comDown_Click() {
  if (HistPos_ == std::numeric_limits<int16_t>::max()) return;
  ++HistPos_;
  comUp_->setEnabled(true);
  if (HistPos_ < HistCount_) {
    set_expr(Hist_[static_cast<size_t>(HistPos_)].Expr);
    set_result(text_of(Hist_[static_cast<size_t>(HistPos_)].Result));
  } else {
    --HistPos_;
    comDown_->setEnabled(false);
  }
}

void TovForm::comMore_Click() {
  if (!folded()) {
    set_height_twips(k_compact_height);
    comMore_->setText(k_more_standard);
  } else {
    set_height_twips(k_full_height);
    comMore_->setText(k_more_compact);
  }
  set_width_twips(k_more_width);
}

void TovForm::VSDec_Change(int value) {
  modTov::gDecNum = static_cast<int16_t>(k_max_decimals - value);
  txtDec_->setText(QString::number(modTov::gDecNum));
}

void TovForm::pick_in_drawing(const std::function<void()>& operation) {
  // Shown again even if the operation fails.
  struct Show_Again {
    TovForm* form;
    ~Show_Again() { form->show(); }
  } show_again{this};
  hide();
  operation();
}

void TovForm::comGet_Click() {
  pick_in_drawing([this] {
    if (bEvaluated_) {
      set_expr("0");
      bEvaluated_ = false;
    }
    const std::string picked = modTov::gTov().GetCADText();
    set_expr(trim_spaces(expr()) == "0" ? picked : expr() + picked);
  });
}

void TovForm::comModify_Click() {
  // An error message is no result: written into a text, it would corrupt
  // the drawing, with no undo.
  if (!is_writable_result(ResultText_->text().toStdString())) {
    beep_();
    return;
  }
  pick_in_drawing([this] {
    std::string result = ResultText_->text().toStdString();
    modTov::gTov().ModifyCADText(result);
  });
}

void TovForm::fetch_expression(std::string (clsTov::*operation)()) {
  pick_in_drawing([this, operation] {
    clsTov& tov = modTov::gTov();
    set_expr((tov.*operation)());
  });
}

}  // namespace qz::pilko::form
