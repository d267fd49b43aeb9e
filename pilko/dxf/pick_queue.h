// Picks answered from a queue instead of a user: a script or a test says in
// advance which entities (by handle) and points the next picks return.
// The Windows build has no pick view, so this is how its drawing is picked
// in; the Linux build uses it the same way when a script fills it.
#pragma once

#include <deque>
#include <memory>
#include <optional>
#include <string>

#include "pilko/dxf/geometry.h"
#include "pilko/dxf/pick_source.h"

namespace qz::pilko::dxf {

class Pick_Queue final : public Pick_Source {
 public:
  explicit Pick_Queue(std::shared_ptr<Dxf_Document> document) : document_(std::move(document)) {}

  // The next entity pick returns the entity with `handle` (letter case
  // ignored); one with no such entity is cancelled.
  void add_entity(std::string handle);
  // The next point or corner pick returns (x, y).
  void add_point(Point at);
  // The next pick of any kind is cancelled, as when the user presses Esc.
  void add_cancel();
  size_t size() const { return items_.size(); }

  // Nothing to show. Each pick takes the front of the queue; a pick of the
  // wrong kind, or with the queue empty, is cancelled (and an item of the
  // wrong kind is used up, so a script that is out of step fails visibly).
  void show() override {}
  std::optional<Entity_Pick> pick_entity(const std::string& prompt) override;
  std::optional<Point> pick_point(const std::optional<Point>& base,
                                  const std::string& prompt) override;
  std::optional<Point> pick_corner(Point base, const std::string& prompt) override;

 private:
  struct Item {
    enum class Kind { entity, point, cancel } kind;
    std::string handle;
    Point at;
  };
  std::optional<Item> take();

  std::shared_ptr<Dxf_Document> document_;
  std::deque<Item> items_;
};

}  // namespace qz::pilko::dxf
