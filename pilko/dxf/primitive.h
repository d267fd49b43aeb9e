// The pieces a drawing is read into before its blocks are expanded: what
// Primitive_Builder collects from dxflib and Block_Resolver turns into the
// shapes of each entity.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "pilko/dxf/geometry.h"

namespace qz::pilko::dxf {

// AutoCAD colour numbers: by block, by layer, and the foreground colour.
inline constexpr int k_color_by_block = 0;
inline constexpr int k_color_by_layer = 256;
inline constexpr int k_color_foreground = 7;

struct Insert_Data {
  std::string block;
  Point at;
  double sx = 1, sy = 1;
  double angle = 0;  // radians
  long columns = 1, rows = 1;
  double column_spacing = 0, row_spacing = 0;
  Affine ocs;
};

// A piece of an entity or block before blocks are expanded and colours
// resolved.
struct Primitive {
  enum class Kind { path, text, insert } kind = Kind::path;
  Path path;
  Text_Shape text;
  Insert_Data insert;
  std::string layer = "0";
  int color = k_color_by_layer;
  int32_t rgb = -1;  // a true colour when given
};

struct Block {
  Point base;
  std::vector<Primitive> items;
};

struct Layer {
  int color = k_color_foreground;
  bool hidden = false;  // off or frozen
};

inline std::vector<Point> mapped(std::vector<Point> points, const Affine& t) {
  for (Point& p : points) p = t.map(p);
  return points;
}

}  // namespace qz::pilko::dxf
