// Pick_View, the window that shows a DXF drawing and takes the user's
// picks for Dxf_Drawing's Utility: texts at their places, lines,
// polylines, circles, arcs and whatever else has a shape, with pan and
// zoom, and a status line that shows the prompt of the pick in progress.
//
//   wheel: zoom about the cursor      middle or right drag: pan
//   Home or F: the whole drawing      Esc: cancel the pick
//   left click: answers the pick (an entity, a point, a rectangle's corner)
//
// A pick runs a local event loop until the user answers, cancels (Esc,
// closing the window) or the application quits; the window stays usable
// meanwhile. Qt widgets, on the thread of the application object. The
// window's object name is "PickView", its drawing area's "DrawingArea" and
// its status line's "StatusLine".
#pragma once

#include <QPointF>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "pilko/dxf/dxf_document.h"
#include "pilko/dxf/pick_source.h"

class QLabel;
class QEventLoop;

namespace qz::pilko::dxf_view {

class Drawing_Area;

class Pick_View : public QWidget, private dxf::Document_Listener {
 public:
  explicit Pick_View(std::shared_ptr<dxf::Dxf_Document> document, QWidget* parent = nullptr);
  ~Pick_View() override;

  std::optional<dxf::Pick_Source::Entity_Pick> pick_entity(const std::string& prompt);
  std::optional<dxf::Point> pick_point(const std::optional<dxf::Point>& base,
                                       const std::string& prompt);
  std::optional<dxf::Point> pick_corner(dxf::Point base, const std::string& prompt);

  // Shows the window (beside the calculator when it is open) and raises it.
  void present();
  // Fits the whole drawing into the drawing area.
  void fit();

  // The drawing area, and where a point of the drawing is on it (pixels).
  QWidget* area() const;
  QPointF to_area(dxf::Point p) const;
  dxf::Point to_drawing(QPointF p) const;
  QString status() const;
  bool picking() const { return loop_ != nullptr; }

  // Called each time a pick starts waiting for the user (tests answer it).
  std::function<void()> on_waiting;

 protected:
  void closeEvent(QCloseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  friend class Drawing_Area;
  enum class Mode { idle, entity, point, corner };

  struct Answer {
    bool given = false;
    dxf::Point at;
    size_t entity = 0;
  };

  Answer wait(Mode mode, const std::string& prompt);
  void cancel();
  // A left click at `at` (area pixels) while a pick waits.
  void clicked(QPointF at);
  // The entity a click at `at` would pick.
  std::optional<size_t> entity_under(QPointF at) const;
  void show_idle_status();

  void text_changed(size_t entity) override;
  void save_failed(const std::string& message) override;

  std::shared_ptr<dxf::Dxf_Document> document_;
  Drawing_Area* area_ = nullptr;
  QLabel* status_ = nullptr;

  Mode mode_ = Mode::idle;
  std::optional<dxf::Point> base_;
  Answer answer_;
  QEventLoop* loop_ = nullptr;
  bool placed_ = false;
  // Why the last text was not saved; cleared by the next save.
  QString last_error_;
};

}  // namespace qz::pilko::dxf_view
