/*
 * Builds the calculator window from the k_form_controls table and places each control by its
 * geometry in twips. Button clicks, Enter in the expression box and moves of the decimals scroll
 * bar all go to keys_, while the other methods read and set the controls' texts, enabled states
 * and positions. Sizes and positions are given in twips and converted with the form's fixed dpi
 * or, when that is not positive, the screen's. Settings are read by load after construction and
 * written back to settings_ on every close.
 */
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

#include "pilko/form/form_pictures.h"
#include "pilko/form/twips.h"
#include "pilko/form_controls.h"
#include "pilko/mod_tov.h"

namespace qz::pilko::form {
namespace {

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
  // None of the preferred families is installed: take the first family listed for Simplified
  // Chinese. When there is none, the application font's family stays.
  if (family.isEmpty()) {
    const QStringList chinese = QFontDatabase::families(QFontDatabase::SimplifiedChinese);
    if (!chinese.isEmpty()) family = chinese.front();
  }
  QFont font = QApplication::font();
  if (!family.isEmpty()) font.setFamily(family);
  // Point size 9 is set in every case, also when no family was found.
  font.setPointSize(9);
  return font;
}

}  // namespace

// A positive dpi fixes the twip scale (see twips()). beep_ sounds the beep through QApplication.
TovForm::TovForm(platform::Settings_Store settings, double dpi)
    : settings_(std::move(settings)), dpi_(dpi), beep_([] { QApplication::beep(); }) {
  // build converts every control's geometry through twips(), so dpi_ must already be set when it
  // runs.
  build();
}

// Asks Twips::of_screen anew on each call instead of keeping a scale, so an unfixed form is
// measured where it is now.
Twips TovForm::twips() const { return dpi_ > 0 ? Twips(dpi_) : Twips::of_screen(this); }

TovForm::~TovForm() = default;

void TovForm::build() {
  setObjectName("TovForm");
  setWindowTitle(k_form_caption);
  setWindowIcon(window_icon());
  setFont(calculator_font());
  const Twips twips = this->twips();

  // Each table entry becomes one child widget of the form, created with its caption, kind-specific
  // settings, name, tooltip and geometry.
  for (size_t k = 0; k < k_form_control_count; ++k) {
    const Form_Control& c = k_form_controls[k];
    QWidget* widget = nullptr;
    switch (c.kind) {
      case Control_Kind::edit:
      case Control_Kind::read_only: {
        auto* edit = new QLineEdit(text_of(c.caption), this);
        edit->setReadOnly(c.kind == Control_Kind::read_only);
        widget = edit;
        break;
      }
      case Control_Kind::button:
        widget = new QPushButton(QString::fromUtf8(c.caption), this);
        break;
      case Control_Kind::picture: {
        auto* button = new QPushButton(this);
        button->setIcon(picture(c.picture));
        button->setIconSize(QSize(16, 16));
        widget = button;
        break;
      }
      case Control_Kind::scroll: {
        auto* bar = new QScrollBar(Qt::Vertical, this);
        // The bar's positions run from 0 to k_max_decimals, one step per arrow click and per page
        // click.
        bar->setRange(0, k_max_decimals);
        bar->setSingleStep(1);
        bar->setPageStep(1);
        widget = bar;
        break;
      }
    }
    const QString name = QString::fromUtf8(c.name);
    // Entries with an index are named after it, so index 3 gives "<name>(3)". A negative index
    // leaves the plain name.
    widget->setObjectName(c.index < 0 ? name : name + "(" + QString::number(c.index) + ")");
    if (c.tooltip[0] != '\0') widget->setToolTip(QString::fromUtf8(c.tooltip));
    widget->setGeometry(twips.to_pixels(c.left), twips.to_pixels(c.top), twips.to_pixels(c.width),
                        twips.to_pixels(c.height));
    auto* button = qobject_cast<QPushButton*>(widget);
    const std::string n = c.name;
    if (button != nullptr) {
      button->setAutoDefault(false);
      // Buttons found by table name are kept for enable_up, enable_down and show_more_caption.
      // Every button's click passes its own key and index to keys_.
      if (n == "comUp") comUp_ = button;
      if (n == "comDown") comDown_ = button;
      if (n == "comMore") comMore_ = button;
      const Form_Key key = c.key;
      const int index = c.index;
      connect(button, &QPushButton::clicked, this, [this, key, index] { keys_.press(key, index); });
    } else if (n == "ExprText") {
      ExprText_ = static_cast<QLineEdit*>(widget);
      // One above the limit, so that an edit past it arrives whole enough
      // to be recognised and taken back (expression_edited).
      ExprText_->setMaxLength(static_cast<int>(k_expr_max_length + 1));
      connect(ExprText_, &QLineEdit::textEdited, this, [this] { expression_edited(); });
      // Remembers the last text within the limit and its cursor. textChanged also fires for
      // setText, so a text restored by expression_edited becomes the fitting one again.
      connect(ExprText_, &QLineEdit::textChanged, this, [this](const QString& text) {
        if (!expression_fits(static_cast<size_t>(text.size()))) return;
        fitting_expr_ = text;  // shared, not copied
        fitting_cursor_ = ExprText_->cursorPosition();
      });
      // The caption was set before this connection existed, so it is stored here by hand.
      fitting_expr_ = ExprText_->text();
      // Enter in the expression box is "=".
      connect(ExprText_, &QLineEdit::returnPressed, this,
              [this] { keys_.press(Form_Key::evaluate); });
    } else if (n == "ResultText") {
      ResultText_ = static_cast<QLineEdit*>(widget);
    } else if (n == "txtDec") {
      txtDec_ = static_cast<QLineEdit*>(widget);
    } else if (n == "VSDec") {
      VSDec_ = static_cast<QScrollBar*>(widget);
      connect(VSDec_, &QScrollBar::valueChanged, this,
              [this](int value) { keys_.decimals_scrolled(value); });
    }
  }
  // Opens at full, unfolded height and at the default width, both given in twips that include the
  // frame.
  set_height_twips(k_full_height);
  set_width_twips(k_form_default_width);
}

void TovForm::load() { keys_.load(settings_); }

void TovForm::move_twips(int top, int left) {
  const Twips twips = this->twips();
  // Two moves, each keeping the coordinate the other one sets, so top and left can be converted
  // separately.
  move(pos().x(), twips.to_pixels(top));
  move(twips.to_pixels(left), pos().y());
}

int TovForm::top_twips() const { return twips().to_twips(pos().y()); }
int TovForm::left_twips() const { return twips().to_twips(pos().x()); }
// The frame size is added here because the widget's pixel size covers only the client area.
// set_width_twips subtracts it again, so the width round-trips up to rounding.
int TovForm::width_twips() const { return twips().to_twips(width()) + Twips::k_frame_width; }
int TovForm::height_twips() const { return twips().to_twips(height()) + Twips::k_frame_height; }
bool TovForm::folded() const { return is_folded(height(), twips().dpi()); }

void TovForm::set_height_twips(int height) {
  resize(width(), client_height_pixels(height, twips().dpi()));
}

void TovForm::set_width_twips(int width) {
  // Never under one pixel, even when the width asked for is no more than the frame.
  resize(std::max(1, twips().to_pixels(width - Twips::k_frame_width)), this->height());
}

void TovForm::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  const Twips twips = this->twips();
  // The expression box stretches with the form and leaves k_expr_right_margin twips at its right.
  // A form narrower than that margin gives the box zero width.
  ExprText_->resize(std::max(0, twips.to_pixels(width_twips() - k_expr_right_margin)),
                    ExprText_->height());
}

void TovForm::closeEvent(QCloseEvent* event) {
  // Every close saves, also the one that form_opener sends when the application is about to quit.
  keys_.save(settings_);
  event->accept();
}

std::string TovForm::expr() const { return ExprText_->text().toStdString(); }

void TovForm::show_expr(const std::string& text) { ExprText_->setText(text_of(text)); }

void TovForm::expression_edited() {
  // Called only for user edits. A text within the limit was already stored by the textChanged
  // handler.
  if (expression_fits(static_cast<size_t>(ExprText_->text().size()))) return;
  // Back to the text before this edit (an undo step may hold more typing).
  ExprText_->setText(fitting_expr_);
  // The cursor goes back to where it stood before the refused edit, not to the end where setText
  // leaves it.
  ExprText_->setCursorPosition(fitting_cursor_);
  keys_.refuse_long_expression();
}

std::string TovForm::result() const { return ResultText_->text().toStdString(); }

void TovForm::show_result(const std::string& text) {
  ResultText_->setText(text_of(text));
  // A line edit shows the end of a text that is too long for it.
  ResultText_->setCursorPosition(0);
}

void TovForm::enable_up(bool enabled) { comUp_->setEnabled(enabled); }
void TovForm::enable_down(bool enabled) { comDown_->setEnabled(enabled); }
void TovForm::show_decimals(int decimals) { txtDec_->setText(QString::number(decimals)); }
// A text that is not a number reads as 0, because QString::toInt returns 0 on failure.
int TovForm::decimals_shown() const { return txtDec_->text().toInt(); }
void TovForm::set_scroll_position(int position) { VSDec_->setValue(position); }
void TovForm::show_more_caption(const char* caption) {
  comMore_->setText(QString::fromUtf8(caption));
}

void TovForm::copy(const std::string& text) {
  QClipboard* clipboard = QGuiApplication::clipboard();
  // Clearing drops everything the clipboard held before the new text is put there.
  clipboard->clear();
  clipboard->setText(text_of(text));
}

void TovForm::pick_in_drawing(const std::function<void()>& operation) {
  // Shown again even if the operation fails.
  struct Show_Again {
    TovForm* form;
    ~Show_Again() { form->show(); }
  } show_again{this};
  // The form is hidden while the drawing is picked in. show_again's destructor runs after
  // operation whether it returns or throws.
  hide();
  operation();
}

}  // namespace qz::pilko::form
