/*
 * Answers picks from a first-in, first-out queue: the add methods push to the back, and every pick
 * call takes exactly one item from the front through take(), whatever its kind. Entity items are
 * matched by handle against the document's entities at pick time, and the reported point is the
 * centre of that entity's box.
 */
#include "pilko/dxf/pick_queue.h"

#include "pilko/dxf/dxf_document.h"
#include "pilko/platform/ascii_text.h"

namespace qz::pilko::dxf {

void Pick_Queue::add_entity(std::string handle) {
  items_.push_back({Item::Kind::entity, std::move(handle), {}});
}

void Pick_Queue::add_point(Point at) { items_.push_back({Item::Kind::point, {}, at}); }

void Pick_Queue::add_cancel() { items_.push_back({Item::Kind::cancel, {}, {}}); }

std::optional<Pick_Queue::Item> Pick_Queue::take() {
  if (items_.empty()) return std::nullopt;
  Item item = std::move(items_.front());
  items_.pop_front();
  return item;
}

// Returns nullopt for a cancel or point item, an empty handle or no document. The scan returns the
// first matching entity, and an entity with an empty shape reports (0, 0).
std::optional<Pick_Source::Entity_Pick> Pick_Queue::pick_entity(const std::string&) {
  const std::optional<Item> item = take();
  if (!item || item->kind != Item::Kind::entity || !document_ || item->handle.empty()) {
    return std::nullopt;
  }
  const auto& entities = document_->entities();
  for (size_t k = 0; k < entities.size(); ++k) {
    if (platform::same_ignoring_case(entities[k].handle, item->handle)) {
      const Box& box = entities[k].shape.box;
      return Entity_Pick{k, entities[k].shape.empty()
                                ? Point{0, 0}
                                : Point{(box.x0 + box.x1) / 2, (box.y0 + box.y1) / 2}};
    }
  }
  return std::nullopt;
}

std::optional<Point> Pick_Queue::pick_point(const std::optional<Point>&, const std::string&) {
  const std::optional<Item> item = take();
  if (!item || item->kind != Item::Kind::point) return std::nullopt;
  return item->at;
}

// Corner picks use the same point items as point picks; the base is not used.
std::optional<Point> Pick_Queue::pick_corner(Point, const std::string&) {
  return pick_point(std::nullopt, {});
}

}  // namespace qz::pilko::dxf
