// Reads the model space of a scanned ASCII DXF file into entities with
// their geometry. The geometry of each entity is parsed by dxflib; which
// entity, block or layer a record belongs to, its handle and its text are
// taken from the file's groups directly, so that every entity can be found
// again by its handle when its text is written back.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "pilko/dxf/dxf_groups.h"
#include "pilko/dxf/geometry.h"

namespace qz::pilko::dxf {

// Why a drawing cannot be read or written; what() is for the user.
class Dxf_Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct Entity {
  std::string type;         // the record's type in the file: "TEXT", "LINE", ...
  std::string object_name;  // as AutoCAD names it: "AcDbText", "AcDbLine", ...
  std::string handle;       // group 5; "" in files without handles
  std::string layer;
  size_t ordinal = 0;       // its place among the entities of the ENTITIES section
  bool text = false;        // TEXT or MTEXT: its TextString is read and written
  std::string text_string;  // the stored text, UTF-8, formatting codes kept
  Shape shape;              // empty when nothing of it is shown
};

struct Drawing_Model {
  std::string version;    // $ACADVER, "" when the header does not say
  std::string code_page;  // $DWGCODEPAGE, "" when the header does not say
  // Model-space entities in file order (paper-space entities are left out).
  std::vector<Entity> entities;
  Box extents;  // of every shown entity
};

// `groups` come from a successful scan_groups(bytes).
Drawing_Model read_drawing(std::string_view bytes, const std::vector<Group>& groups);

}  // namespace qz::pilko::dxf
