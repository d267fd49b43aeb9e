// How a drawing asks its user to pick: the pick view implements this.
// Every call blocks until the user has answered, on the caller's thread.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "pilko/dxf/geometry.h"

namespace qz::pilko::dxf {

class Dxf_Document;

class Pick_Source {
 public:
  struct Entity_Pick {
    size_t entity;  // index into the document's entities
    Point at;       // where the user clicked
  };

  virtual ~Pick_Source() = default;

  // Shows the drawing to the user.
  virtual void show() = 0;
  // Shows `prompt` and waits for a click on an entity; nullopt when the
  // user cancels (Esc, or closes the view).
  virtual std::optional<Entity_Pick> pick_entity(const std::string& prompt) = 0;
  // A clicked point; with `base`, a rubber line runs from it to the cursor.
  virtual std::optional<Point> pick_point(const std::optional<Point>& base,
                                          const std::string& prompt) = 0;
  // The opposite corner of a rectangle dragged from `base`.
  virtual std::optional<Point> pick_corner(Point base, const std::string& prompt) = 0;
};

// Makes the pick source of a document (a window). Set by the library that
// carries the window; null where there is none.
using Pick_Source_Factory = std::unique_ptr<Pick_Source> (*)(std::shared_ptr<Dxf_Document>);

}  // namespace qz::pilko::dxf
