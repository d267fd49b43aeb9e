/*
 * A top-level window that shows a DXF document and answers one pick at a time: an entity, a point
 * or a window corner. Each pick method calls wait(), which sets the mode, shows the prompt and
 * runs a local event loop. clicked() ends that loop with an answer; cancel() on Escape or close,
 * and the destructor, end it without one. Drawing_Area keeps the centre and scale, paints entities
 * whose boxes meet the visible area, and pans and zooms; it reads the view's mode_, base_ and
 * document_ directly. As a document listener, the view repaints when text changes and shows save
 * failures in its status line.
 */
#include "pilko/dxf_view/pick_view.h"

#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScreen>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include <iostream>

#include "pilko/dxf/geometry.h"
#include "pilko/form/form_opener.h"
#include "pilko/form/tov_form.h"
#include "pilko/form_rules.h"

namespace qz::pilko::dxf_view {
namespace {

using dxf::Point;

// Colours: AutoCAD's dark model space, its colour 7 in light grey, the
// entity under the cursor, and the crossing window's green.
const QColor k_background(33, 40, 48);
const QColor k_foreground(232, 232, 232);
const QColor k_highlight(255, 210, 64);
const QColor k_window_edge(96, 200, 96);
const QColor k_window_fill(96, 200, 96, 48);
const QColor k_error(255, 110, 110);

// Clicks within this many pixels of a line hit it.
constexpr double k_pick_radius = 4;
// Each wheel notch or +/- key multiplies the scale by this factor, within [k_min_scale,
// k_max_scale] pixels per drawing unit.
constexpr double k_zoom_step = 1.2;
constexpr double k_min_scale = 1e-9;
constexpr double k_max_scale = 1e9;
// Texts drawn smaller than this (pixels) are shown as their box.
constexpr double k_min_text_pixels = 2;
// Text is laid out at this pixel size and then scaled by the paint transform to its drawn size.
constexpr int k_font_pixels = 100;
constexpr int k_initial_width = 720;
constexpr int k_initial_height = 540;
constexpr int k_gap_to_calculator = 8;

// Appended to the prompt while a pick waits; k_idle_hint follows the document name otherwise.
const char k_cancel_hint[] = "  (Esc 取消)";
const char k_idle_hint[] = "：滚轮缩放，中键或右键拖动平移，Home 显示全图";

QString text_of(const std::string& s) { return QString::fromStdString(s); }

// dxf::k_foreground maps to the light grey; every other value is read as 0xRRGGBB.
QColor color_of(int32_t rgb) {
  if (rgb == dxf::k_foreground) return k_foreground;
  return QColor((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF);
}

// A font that writes Chinese where one is installed.
QFont drawing_font() {
  static const char* const k_preferred[] = {"SimSun", "NSimSun", "WenQuanYi Zen Hei",
                                            "Noto Sans CJK SC", "Droid Sans Fallback"};
  // The first installed family in the list wins, matched ignoring case; otherwise the application
  // font is kept.
  const QStringList families = QFontDatabase::families();
  QFont font = QApplication::font();
  for (const char* name : k_preferred) {
    if (families.contains(QString::fromUtf8(name), Qt::CaseInsensitive)) {
      font.setFamily(QString::fromUtf8(name));
      break;
    }
  }
  font.setPixelSize(k_font_pixels);
  return font;
}

QTransform transform_of(const dxf::Affine& t) { return QTransform(t.a, t.b, t.c, t.d, t.e, t.f); }

}  // namespace

// The drawing area: paints the drawing, pans and zooms, and passes left
// clicks to the view while a pick waits.
class Drawing_Area : public QWidget {
 public:
  explicit Drawing_Area(Pick_View* view) : QWidget(view), view_(view), font_(drawing_font()) {
    setObjectName("DrawingArea");
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    setAutoFillBackground(false);
    setMinimumSize(160, 120);
  }

  // Scales, flips y because the drawing's y grows upward, and puts center_ at the widget's middle.
  QTransform to_area() const {
    return QTransform(scale_, 0, 0, -scale_, width() / 2.0 - center_.x * scale_,
                      height() / 2.0 + center_.y * scale_);
  }

  QPointF to_area(Point p) const { return to_area().map(QPointF(p.x, p.y)); }

  // Inverse of to_area(): with width 720, scale 2 and centre x 10, pixel x 380 gives 10 + (380 -
  // 360) / 2 = 20.
  Point to_drawing(QPointF p) const {
    return {center_.x + (p.x() - width() / 2.0) / scale_,
            center_.y - (p.y() - height() / 2.0) / scale_};
  }

  double scale() const { return scale_; }

  // Adds a 10% margin. A zero extent counts as 1e-9 so the division stays finite. Clearing
  // moved_by_user_ makes later resizes refit.
  void fit() {
    const dxf::Box& e = view_->document_->extents();
    if (e.empty()) {
      center_ = {0, 0};
      scale_ = 1;
    } else {
      const double w = std::max(e.x1 - e.x0, 1e-9) * 1.1;
      const double h = std::max(e.y1 - e.y0, 1e-9) * 1.1;
      scale_ = std::clamp(std::min(width() / w, height() / h), k_min_scale, k_max_scale);
      center_ = {(e.x0 + e.x1) / 2, (e.y0 + e.y1) / 2};
    }
    moved_by_user_ = false;
    update();
  }

  void zoom(double factor, QPointF at) {
    // The centre is solved so that to_drawing(at) gives the same point at the new scale, keeping
    // the point under the cursor still.
    const Point fixed = to_drawing(at);
    scale_ = std::clamp(scale_ * factor, k_min_scale, k_max_scale);
    center_ = {fixed.x - (at.x() - width() / 2.0) / scale_,
               fixed.y + (at.y() - height() / 2.0) / scale_};
    moved_by_user_ = true;
    update();
  }

  // Runs when a pick starts or ends and after a pan; the hover belongs to the old mode, so it is
  // dropped.
  void picking_changed() {
    hover_.reset();
    if (view_->picking()) {
      setCursor(Qt::CrossCursor);
    } else {
      unsetCursor();
    }
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(rect(), k_background);
    painter.setRenderHint(QPainter::Antialiasing);
    const dxf::Box visible =
        dxf::Box::of(to_drawing({0, 0}), to_drawing(QPointF(width(), height())));
    const std::vector<dxf::Entity>& entities = view_->document_->entities();
    for (size_t k = 0; k < entities.size(); ++k) {
      const dxf::Shape& shape = entities[k].shape;
      if (shape.empty() || !shape.box.intersects(visible)) continue;
      paint_shape(&painter, shape, hover_ == k);
    }
    paint_rubber_band(&painter);
  }

  void mousePressEvent(QMouseEvent* event) override {
    if (event->button() == Qt::LeftButton) {
      // Left clicks answer only while a pick waits; the middle and right buttons pan instead.
      if (view_->picking()) view_->clicked(event->position());
      return;
    }
    if (event->button() == Qt::MiddleButton || event->button() == Qt::RightButton) {
      panning_ = true;
      pan_from_ = event->position();
      setCursor(Qt::ClosedHandCursor);
    }
  }

  void mouseMoveEvent(QMouseEvent* event) override {
    cursor_ = event->position();
    has_cursor_ = true;
    if (panning_) {
      const QPointF d = event->position() - pan_from_;
      pan_from_ = event->position();
      // The pixel delta becomes drawing units when divided by the scale, with y negated as in
      // to_area().
      center_ = {center_.x - d.x() / scale_, center_.y + d.y() / scale_};
      moved_by_user_ = true;
    }
    if (view_->mode_ == Pick_View::Mode::entity) hover_ = view_->entity_under(cursor_);
    update();
  }

  void mouseReleaseEvent(QMouseEvent* event) override {
    if (panning_ && (event->button() == Qt::MiddleButton || event->button() == Qt::RightButton)) {
      panning_ = false;
      // Restores the pick cursor that the closed hand replaced.
      picking_changed();
    }
  }

  void leaveEvent(QEvent*) override {
    has_cursor_ = false;
    hover_.reset();
    update();
  }

  void wheelEvent(QWheelEvent* event) override {
    // A notch is 120; finer wheels give fractional steps, which pow() handles.
    const double steps = event->angleDelta().y() / 120.0;
    if (steps != 0) zoom(std::pow(k_zoom_step, steps), event->position());
  }

  void resizeEvent(QResizeEvent*) override {
    // Until the user pans or zooms, the drawing stays fitted as the window resizes.
    if (!moved_by_user_) fit();
  }

 private:
  void paint_shape(QPainter* painter, const dxf::Shape& shape, bool highlighted) {
    const QTransform area = to_area();
    for (const dxf::Path& path : shape.paths) {
      QPen pen(highlighted ? k_highlight : color_of(path.color));
      pen.setCosmetic(true);
      pen.setWidthF(highlighted ? 2 : 1);
      painter->setPen(pen);
      painter->setBrush(Qt::NoBrush);
      QPolygonF polygon;
      for (const Point& p : path.points) polygon << area.map(QPointF(p.x, p.y));
      if (polygon.size() == 1) {
        // Points show as dots, as AutoCAD shows them by default.
        painter->setBrush(pen.color());
        painter->drawEllipse(polygon.front(), 1.5, 1.5);
      } else if (path.closed) {
        painter->drawPolygon(polygon);
      } else {
        painter->drawPolyline(polygon);
      }
    }
    for (const dxf::Text_Shape& text : shape.texts) paint_text(painter, text, highlighted);
  }

  // Each line of the text is stretched to the box the drawing gives it, so
  // that what is shown is what a click hits.
  void paint_text(QPainter* painter, const dxf::Text_Shape& text, bool highlighted) {
    const QColor color = highlighted ? k_highlight : color_of(text.color);
    const QTransform local_to_area = transform_of(text.to_world) * to_area();
    // The pixel height is the length of the transformed local y axis times the text height. Below
    // 2 pixels, or with no lines, only the box is drawn.
    const double shown_height = std::hypot(local_to_area.m21(), local_to_area.m22()) * text.height;
    if (shown_height < k_min_text_pixels || text.lines.empty()) {
      QPen pen(color);
      pen.setCosmetic(true);
      painter->setPen(pen);
      QPolygonF box;
      for (const Point& p : text.corners()) box << to_area(p);
      painter->drawPolygon(box);
      return;
    }
    const QFontMetricsF metrics(font_);
    // The cap height maps to text.height. 0.7 of the ascent is used when the font reports no cap
    // height.
    const double cap = metrics.capHeight() > 0 ? metrics.capHeight() : metrics.ascent() * 0.7;
    double widest = 0;
    for (const std::string& line : text.lines) widest = std::max(widest, dxf::text_advance(line));
    painter->save();
    painter->setFont(font_);
    painter->setPen(color);
    for (size_t k = 0; k < text.lines.size(); ++k) {
      const QString line = text_of(text.lines[k]);
      const double advance = metrics.horizontalAdvance(line);
      if (advance <= 0 || widest <= 0) continue;
      // The widest line fills text.width, and each other line gets the share its text_advance()
      // gives it; a line half as wide gets half.
      const double target = text.width * dxf::text_advance(text.lines[k]) / widest;
      // The first baseline is one text height below the box top, and each following one is
      // text.pitch lower.
      const double baseline = text.box_height() - text.height - static_cast<double>(k) * text.pitch;
      // Font pixels become local units: x by target/advance and y by -height/cap, which flips the
      // font's downward y.
      const QTransform font_to_local(target / advance, 0, 0, -text.height / cap, 0, baseline);
      painter->setTransform(font_to_local * local_to_area);
      painter->drawText(QPointF(0, 0), line);
    }
    painter->restore();
  }

  void paint_rubber_band(QPainter* painter) {
    if (!view_->base_ || !has_cursor_) return;
    const QPointF from = to_area(*view_->base_);
    QPen pen(k_window_edge);
    pen.setCosmetic(true);
    pen.setStyle(Qt::DashLine);
    painter->setPen(pen);
    // Corner picks show the crossing window from base_ to the cursor; point picks show a line.
    if (view_->mode_ == Pick_View::Mode::corner) {
      painter->setBrush(k_window_fill);
      painter->drawRect(QRectF(from, cursor_).normalized());
    } else if (view_->mode_ == Pick_View::Mode::point) {
      painter->drawLine(from, cursor_);
    }
  }

  Pick_View* view_;
  QFont font_;
  double scale_ = 1;
  Point center_;
  // Set by panning and zooming; while it is false, resizes refit.
  bool moved_by_user_ = false;
  bool panning_ = false;
  QPointF pan_from_;
  QPointF cursor_;
  bool has_cursor_ = false;
  // Index of the entity under the cursor during entity picks; it is painted highlighted.
  std::optional<size_t> hover_;
};

Pick_View::Pick_View(std::shared_ptr<dxf::Dxf_Document> document, QWidget* parent)
    : QWidget(parent, Qt::Window), document_(std::move(document)) {
  setObjectName("PickView");
  setWindowTitle(text_of(document_->name()) + " - Pilko");
  // The calculator is the main window: closing the drawing, even while the
  // calculator is hidden for a pick, must not end the application.
  setAttribute(Qt::WA_QuitOnClose, false);
  area_ = new Drawing_Area(this);
  status_ = new QLabel(this);
  status_->setObjectName("StatusLine");
  status_->setContentsMargins(6, 3, 6, 3);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(area_, 1);
  layout->addWidget(status_);
  resize(k_initial_width, k_initial_height);
  // Paired with remove_listener() in the destructor.
  document_->add_listener(this);
  show_idle_status();
}

Pick_View::~Pick_View() {
  document_->remove_listener(this);
  // Ending the loop lets wait() return; through its QPointer it then sees the view is gone and
  // returns no answer.
  if (loop_ != nullptr) loop_->quit();
}

QWidget* Pick_View::area() const { return area_; }
QPointF Pick_View::to_area(Point p) const { return area_->to_area(p); }
Point Pick_View::to_drawing(QPointF p) const { return area_->to_drawing(p); }
QString Pick_View::status() const { return status_->text(); }
void Pick_View::fit() { area_->fit(); }

void Pick_View::present() {
  // Placed only on the first call; later calls show and raise the window where the user left it.
  if (!placed_) {
    // Beside the calculator, where the user looks.
    placed_ = true;
    if (form::TovForm* calculator = form::current_form()) {
      // Within the screen's available area, so that the status line, where
      // every prompt appears, is never off screen: left of the calculator
      // when the right has no room.
      QScreen* screen = calculator->screen();
      if (screen == nullptr) screen = QGuiApplication::primaryScreen();
      const QRect frame = calculator->frameGeometry();
      // Not shown yet: the frame is the window manager's; count the
      // difference it made to the calculator.
      const QSize decoration = frame.size() - calculator->size();
      // The size of the whole frame, so that place_beside() fits it, decoration included.
      const QSize outer = size() + decoration;
      const QRect available =
          screen != nullptr ? screen->availableGeometry() : QRect(frame.topLeft(), outer);
      const Screen_Rect place = place_beside(
          Screen_Rect{frame.x(), frame.y(), frame.width(), frame.height()}, outer.width(),
          outer.height(), k_gap_to_calculator,
          Screen_Rect{available.x(), available.y(), available.width(), available.height()});
      resize(QSize(place.width, place.height) - decoration);
      move(place.left, place.top);
    }
  }
  show();
  if (QGuiApplication::platformName() != QLatin1String("offscreen")) {
    raise();
    activateWindow();
  }
}

Pick_View::Answer Pick_View::wait(Mode mode, const std::string& prompt) {
  // One pick at a time.
  if (loop_ != nullptr) return {};
  present();
  mode_ = mode;
  answer_ = {};
  status_->setStyleSheet({});
  status_->setText(text_of(prompt) + QString::fromUtf8(k_cancel_hint));
  QEventLoop loop;
  loop_ = &loop;
  // Sets the cross cursor and clears the hover now that mode_ and loop_ are set; on_waiting runs
  // just before the loop starts.
  area_->picking_changed();
  area_->setFocus();
  const QPointer<Pick_View> alive(this);
  if (on_waiting) on_waiting();
  loop.exec();
  // The window may have been destroyed while the user was asked.
  if (alive.isNull()) return {};
  // Clears what the pick set, including the base_ given by pick_point() or pick_corner(), so the
  // next wait() starts idle.
  loop_ = nullptr;
  mode_ = Mode::idle;
  base_.reset();
  area_->picking_changed();
  show_idle_status();
  return answer_;
}

std::optional<dxf::Pick_Source::Entity_Pick> Pick_View::pick_entity(const std::string& prompt) {
  const Answer a = wait(Mode::entity, prompt);
  if (!a.given) return std::nullopt;
  return dxf::Pick_Source::Entity_Pick{a.entity, a.at};
}

std::optional<Point> Pick_View::pick_point(const std::optional<Point>& base,
                                           const std::string& prompt) {
  base_ = base;
  const Answer a = wait(Mode::point, prompt);
  if (!a.given) return std::nullopt;
  return a.at;
}

std::optional<Point> Pick_View::pick_corner(Point base, const std::string& prompt) {
  base_ = base;
  const Answer a = wait(Mode::corner, prompt);
  if (!a.given) return std::nullopt;
  return a.at;
}

void Pick_View::cancel() {
  if (loop_ == nullptr) return;
  // Clearing answer_ leaves given false, so the pick method returns nullopt.
  answer_ = {};
  loop_->quit();
}

std::optional<size_t> Pick_View::entity_under(QPointF at) const {
  // The pick radius turns from pixels into drawing units: 4 pixels at scale 2 gives 2.
  return document_->entity_at(area_->to_drawing(at), k_pick_radius / area_->scale());
}

void Pick_View::clicked(QPointF at) {
  if (loop_ == nullptr) return;
  Answer a;
  a.given = true;
  a.at = area_->to_drawing(at);
  if (mode_ == Mode::entity) {
    const std::optional<size_t> hit = entity_under(at);
    // A click on nothing does not answer: the user tries again.
    if (!hit) return;
    a.entity = *hit;
  }
  answer_ = a;
  loop_->quit();
}

void Pick_View::closeEvent(QCloseEvent* event) {
  // A waiting pick is cancelled before the window closes.
  cancel();
  event->accept();
}

void Pick_View::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Escape:
      cancel();
      return;
    case Qt::Key_Home:
    case Qt::Key_F:
      area_->fit();
      return;
    case Qt::Key_Plus:
    case Qt::Key_Equal:
      // Zooms about the area's centre, which stays fixed.
      area_->zoom(k_zoom_step, QPointF(area_->width() / 2.0, area_->height() / 2.0));
      return;
    case Qt::Key_Minus:
      area_->zoom(1 / k_zoom_step, QPointF(area_->width() / 2.0, area_->height() / 2.0));
      return;
    default:
      QWidget::keyPressEvent(event);
  }
}

void Pick_View::show_idle_status() {
  // A save error, in red, replaces the idle hint until text_changed() clears it.
  if (!last_error_.isEmpty()) {
    status_->setStyleSheet(QString("color: %1").arg(k_error.name()));
    status_->setText(last_error_);
    return;
  }
  status_->setStyleSheet({});
  status_->setText(text_of(document_->name()) + QString::fromUtf8(k_idle_hint));
}

void Pick_View::text_changed(size_t) {
  last_error_.clear();
  // While a pick waits, its prompt stays; wait() shows the idle status when the pick ends.
  if (loop_ == nullptr) show_idle_status();
  area_->update();
}

void Pick_View::save_failed(const std::string& message) {
  // The caller (clsTov) passes over the failure; the user must still learn
  // that the text was not written.
  std::cerr << "Pilko: " << message << '\n';
  // Kept in last_error_ so that it shows again whenever the idle status is shown.
  last_error_ = text_of(message);
  if (loop_ == nullptr) show_idle_status();
}

}  // namespace qz::pilko::dxf_view
