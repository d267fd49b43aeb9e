#include "pilko/dxf_view/view_opener.h"

#include <QPointer>
#include <memory>

#include "pilko/dxf/dxf_drawing.h"
#include "pilko/dxf_view/pick_view.h"
#include "pilko/form/qt_application.h"

namespace qz::pilko::dxf_view {
namespace {

// A drawing's view: lives as long as the drawing keeps its pick source.
// Closing the window only hides it; the next pick shows it again.
class View_Picks final : public dxf::Pick_Source {
 public:
  explicit View_Picks(std::shared_ptr<dxf::Dxf_Document> document)
      : view_(new Pick_View(std::move(document))) {}

  ~View_Picks() override {
    if (view_.isNull()) return;
    // A pick still waiting in the view's event loop returns first.
    if (view_->picking()) {
      view_->hide();
      view_->deleteLater();
    } else {
      delete view_.data();
    }
  }

  void show() override {
    if (view_) view_->present();
  }

  std::optional<Entity_Pick> pick_entity(const std::string& prompt) override {
    if (!view_) return std::nullopt;
    return view_->pick_entity(prompt);
  }

  std::optional<dxf::Point> pick_point(const std::optional<dxf::Point>& base,
                                       const std::string& prompt) override {
    if (!view_) return std::nullopt;
    return view_->pick_point(base, prompt);
  }

  std::optional<dxf::Point> pick_corner(dxf::Point base, const std::string& prompt) override {
    if (!view_) return std::nullopt;
    return view_->pick_corner(base, prompt);
  }

 private:
  QPointer<Pick_View> view_;
};

std::unique_ptr<dxf::Pick_Source> make_picks(std::shared_ptr<dxf::Dxf_Document> document) {
  form::ensure_application("the drawing");
  return std::make_unique<View_Picks>(std::move(document));
}

}  // namespace

void install() { dxf::Dxf_Drawing::pick_source_factory = &make_picks; }

}  // namespace qz::pilko::dxf_view
