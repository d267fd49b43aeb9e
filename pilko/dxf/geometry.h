// Plane geometry of a drawing as the pick view shows it and as picks and
// selection windows test it: every entity becomes polylines (arcs and
// curves flattened) and text boxes, in world coordinates (the XY plane of
// the drawing).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qz::pilko::dxf {

struct Point {
  double x = 0;
  double y = 0;
};

// An axis-aligned box; empty until a point is added.
struct Box {
  double x0 = 0, y0 = 0, x1 = -1, y1 = -1;

  bool empty() const { return x1 < x0 || y1 < y0; }
  void add(Point p);
  void add(const Box& other);
  bool contains(Point p) const;
  bool intersects(const Box& other) const;
  // The box with corners `a` and `b` in any order.
  static Box of(Point a, Point b);
};

// x' = a*x + c*y + e, y' = b*x + d*y + f.
struct Affine {
  double a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;

  Point map(Point p) const { return {a * p.x + c * p.y + e, b * p.x + d * p.y + f}; }
  // This mapping followed by `next`.
  Affine then(const Affine& next) const;
  std::optional<Affine> inverse() const;

  static Affine translate(double x, double y) { return {1, 0, 0, 1, x, y}; }
  static Affine scale(double sx, double sy) { return {sx, 0, 0, sy, 0, 0}; }
  static Affine rotate(double radians);
};

// Colours are 0xRRGGBB, or k_foreground for the colour that contrasts
// with the view's background (AutoCAD's colour 7).
inline constexpr int32_t k_foreground = -1;

struct Path {
  std::vector<Point> points;  // one point: a point entity
  bool closed = false;
  int32_t color = k_foreground;
};

// Text laid out in its own frame: x along the baseline, y up, in drawing
// units. The box is [0, width] x [0, box_height()]; line k (from the top)
// has its baseline at box_height() - height - k * pitch.
struct Text_Shape {
  Affine to_world;
  std::vector<std::string> lines;  // UTF-8, without formatting codes
  double height = 0;               // of a capital letter
  double pitch = 0;                // between baselines
  double width = 0;
  int32_t color = k_foreground;

  double box_height() const;
  // The box's corners in world coordinates, counter-clockwise from the
  // frame's origin.
  std::vector<Point> corners() const;
};

struct Shape {
  std::vector<Path> paths;
  std::vector<Text_Shape> texts;
  Box box;  // of everything above

  bool empty() const { return paths.empty() && texts.empty(); }
  void add(Path path);
  void add(Text_Shape text);
};

// The width of `text` in a line of text of height 1 and width factor 1:
// full-width (CJK) characters are square, the others narrower.
double text_advance(const std::string& utf8);

// Distance from `p` to the shape's lines, 0 inside a text box; infinity
// for an empty shape.
double distance(const Shape& shape, Point p);
// Some part of the shape lies inside `window` or crosses its edge.
bool crosses(const Shape& shape, const Box& window);
// All of the (non-empty) shape lies inside `window`.
bool inside(const Shape& shape, const Box& window);

// Points of an arc of `radius` about `center` from `start` to `end`
// radians, counter-clockwise, ends included.
std::vector<Point> arc_points(Point center, double radius, double start, double end);

}  // namespace qz::pilko::dxf
