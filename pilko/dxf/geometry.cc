/*
 * Plane geometry for picking drawn shapes. Box grows over finite points, Affine maps between a
 * text's own frame and world coordinates, and Shape collects paths and text boxes while growing
 * one box around everything it keeps. crosses uses that box to reject far windows before testing
 * segments. distance and crosses measure a point or a window against paths and text boxes, inside
 * tests the whole box, arc_points flattens arcs into polylines, and text_advance estimates a
 * text's width from its code points.
 */
#include "pilko/dxf/geometry.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "pilko/dxf/text_codec.h"

namespace qz::pilko::dxf {
namespace {

constexpr double k_pi = 3.14159265358979323846;
// Segments of a full circle; enough that a circle filling the view still
// looks round.
constexpr int k_circle_segments = 96;
// Advance of a character in text heights: full-width characters are
// square, others about as wide as a digit.
constexpr double k_wide_advance = 1.0;
constexpr double k_narrow_advance = 0.8;

bool finite(Point p) { return std::isfinite(p.x) && std::isfinite(p.y); }

// Projects p onto the line through a and b and clamps the result to the segment; a zero-length
// segment measures to a. For a = (0,0), b = (10,0) and p = (15,3), t is 1.5 clamped to 1, which
// gives hypot(5,3), about 5.83.
double distance_to_segment(Point p, Point a, Point b) {
  const double dx = b.x - a.x;
  const double dy = b.y - a.y;
  const double length2 = dx * dx + dy * dy;
  double t = 0;
  if (length2 > 0) t = std::clamp(((p.x - a.x) * dx + (p.y - a.y) * dy) / length2, 0.0, 1.0);
  return std::hypot(p.x - (a.x + t * dx), p.y - (a.y + t * dy));
}

// Liang-Barsky: does segment a-b meet the box?
bool segment_meets_box(Point a, Point b, const Box& box) {
  if (box.contains(a) || box.contains(b)) return true;
  const double dx = b.x - a.x;
  const double dy = b.y - a.y;
  double t0 = 0;
  double t1 = 1;
  const double p[4] = {-dx, dx, -dy, dy};
  // The entries pair with the left, right, bottom and top edges. Where p is negative the segment
  // enters across that edge and raises t0; otherwise it leaves and lowers t1.
  const double q[4] = {a.x - box.x0, box.x1 - a.x, a.y - box.y0, box.y1 - a.y};
  for (int k = 0; k < 4; ++k) {
    // A segment parallel to this edge is either outside it the whole way or not limited by it.
    if (p[k] == 0) {
      if (q[k] < 0) return false;
      continue;
    }
    const double t = q[k] / p[k];
    if (p[k] < 0) {
      t0 = std::max(t0, t);
    } else {
      t1 = std::min(t1, t);
    }
    if (t0 > t1) return false;
  }
  return true;
}

// `p` in the text's own frame lies inside its box.
bool inside_text(const Text_Shape& text, Point p) {
  // A transform that cannot be inverted contains no point.
  const std::optional<Affine> to_local = text.to_world.inverse();
  if (!to_local) return false;
  const Point local = to_local->map(p);
  return local.x >= 0 && local.x <= text.width && local.y >= 0 && local.y <= text.box_height();
}

// Code points in these ranges advance a full text height, and every other code point advances
// k_narrow_advance.
bool wide(char32_t c) {
  return (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF) ||
         (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) ||
         (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
         (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x20000 && c <= 0x3FFFD);
}

}  // namespace

void Box::add(Point p) {
  if (!finite(p)) return;
  // The first finite point sets both corners. Non-finite points are dropped, so a single NaN
  // cannot spoil the extents.
  if (empty()) {
    x0 = x1 = p.x;
    y0 = y1 = p.y;
    return;
  }
  x0 = std::min(x0, p.x);
  x1 = std::max(x1, p.x);
  y0 = std::min(y0, p.y);
  y1 = std::max(y1, p.y);
}

void Box::add(const Box& other) {
  if (other.empty()) return;
  add(Point{other.x0, other.y0});
  add(Point{other.x1, other.y1});
}

// Points on the edges count as inside.
bool Box::contains(Point p) const { return p.x >= x0 && p.x <= x1 && p.y >= y0 && p.y <= y1; }

bool Box::intersects(const Box& other) const {
  return !empty() && !other.empty() && x0 <= other.x1 && other.x0 <= x1 && y0 <= other.y1 &&
         other.y0 <= y1;
}

Box Box::of(Point a, Point b) {
  Box box;
  box.add(a);
  box.add(b);
  return box;
}

// The result applies this transform first and n second. The formulas here and in inverse take x' =
// a*x + c*y + e and y' = b*x + d*y + f.
Affine Affine::then(const Affine& n) const {
  return {n.a * a + n.c * b, n.b * a + n.d * b,       n.a * c + n.c * d,
          n.b * c + n.d * d, n.a * e + n.c * f + n.e, n.b * e + n.d * f + n.f};
}

std::optional<Affine> Affine::inverse() const {
  const double det = a * d - b * c;
  // A determinant that is not finite, or smaller than the smallest normal double, gives no
  // inverse. Any coefficient that overflows when divided also gives no inverse.
  if (!std::isfinite(det) || std::fabs(det) < std::numeric_limits<double>::min()) {
    return std::nullopt;
  }
  Affine r{d / det, -b / det, -c / det, a / det, (c * f - d * e) / det, (b * e - a * f) / det};
  if (!std::isfinite(r.a) || !std::isfinite(r.b) || !std::isfinite(r.c) || !std::isfinite(r.d) ||
      !std::isfinite(r.e) || !std::isfinite(r.f)) {
    return std::nullopt;
  }
  return r;
}

Affine Affine::rotate(double radians) {
  const double c = std::cos(radians);
  const double s = std::sin(radians);
  // Under that layout a positive angle turns counter-clockwise, so (1,0) goes to (cos, sin).
  return {c, s, -s, c, 0, 0};
}

double Text_Shape::box_height() const {
  // Each line after the first adds one pitch, so three lines of height 2 and pitch 3 give 8.
  return height + (lines.size() > 1 ? static_cast<double>(lines.size() - 1) * pitch : 0.0);
}

std::vector<Point> Text_Shape::corners() const {
  const double h = box_height();
  return {to_world.map({0, 0}), to_world.map({width, 0}), to_world.map({width, h}),
          to_world.map({0, h})};
}

void Shape::add(Path path) {
  // A path with any non-finite point is dropped whole, and so is an empty path. The box grows only
  // by the paths that are kept.
  for (const Point& p : path.points) {
    if (!finite(p)) return;
  }
  if (path.points.empty()) return;
  for (const Point& p : path.points) box.add(p);
  paths.push_back(std::move(path));
}

void Shape::add(Text_Shape text) {
  // A text is kept only when all four corners of its box are finite.
  const std::vector<Point> corners = text.corners();
  for (const Point& p : corners) {
    if (!finite(p)) return;
  }
  for (const Point& p : corners) box.add(p);
  texts.push_back(std::move(text));
}

double text_advance(const std::string& utf8) {
  double advance = 0;
  size_t at = 0;
  while (at < utf8.size()) {
    // Each code point read adds its advance, so "AB" gives 1.6 text heights and two CJK ideographs
    // give 2.0.
    advance += wide(next_code_point(utf8, &at)) ? k_wide_advance : k_narrow_advance;
  }
  return advance;
}

double distance(const Shape& shape, Point p) {
  // An empty shape stays at infinity.
  double best = std::numeric_limits<double>::infinity();
  for (const Path& path : shape.paths) {
    const std::vector<Point>& v = path.points;
    // A single point is measured directly. A closed path adds its closing edge only when it has
    // three or more points.
    if (v.size() == 1) best = std::min(best, std::hypot(p.x - v[0].x, p.y - v[0].y));
    for (size_t k = 1; k < v.size(); ++k)
      best = std::min(best, distance_to_segment(p, v[k - 1], v[k]));
    if (path.closed && v.size() > 2) best = std::min(best, distance_to_segment(p, v.back(), v[0]));
  }
  for (const Text_Shape& text : shape.texts) {
    // A point inside any text box is at distance 0, which ends the search.
    if (inside_text(text, p)) return 0;
    const std::vector<Point> c = text.corners();
    for (size_t k = 0; k < c.size(); ++k) {
      best = std::min(best, distance_to_segment(p, c[k], c[(k + 1) % c.size()]));
    }
  }
  return best;
}

bool crosses(const Shape& shape, const Box& window) {
  // Boxes that do not overlap cannot cross, which skips the segment tests.
  if (!shape.box.intersects(window)) return false;
  for (const Path& path : shape.paths) {
    const std::vector<Point>& v = path.points;
    if (v.size() == 1 && window.contains(v[0])) return true;
    for (size_t k = 1; k < v.size(); ++k) {
      if (segment_meets_box(v[k - 1], v[k], window)) return true;
    }
    if (path.closed && v.size() > 2 && segment_meets_box(v.back(), v[0], window)) return true;
  }
  // A text box is solid: a window wholly inside it crosses it too.
  const Point center{(window.x0 + window.x1) / 2, (window.y0 + window.y1) / 2};
  for (const Text_Shape& text : shape.texts) {
    const std::vector<Point> c = text.corners();
    for (size_t k = 0; k < c.size(); ++k) {
      if (segment_meets_box(c[k], c[(k + 1) % c.size()], window)) return true;
    }
    if (inside_text(text, center)) return true;
  }
  return false;
}

// True when the shape's whole box lies in the window, edges included.
bool inside(const Shape& shape, const Box& window) {
  return !shape.empty() && !shape.box.empty() && window.contains({shape.box.x0, shape.box.y0}) &&
         window.contains({shape.box.x1, shape.box.y1});
}

std::vector<Point> arc_points(Point center, double radius, double start, double end) {
  double sweep = std::fmod(end - start, 2 * k_pi);
  // fmod keeps the sign, so a negative or near-zero difference gets a full turn added. Start equal
  // to end draws a full circle, and 350° to 10° gives a 20° sweep. A NaN also passes this test and
  // is rejected below.
  if (!(sweep > 1e-12)) sweep += 2 * k_pi;
  if (!std::isfinite(sweep) || !std::isfinite(radius) || !std::isfinite(start)) return {};
  // The segment count follows the sweep, with at least two segments: 20° gives ceil(5.33) = 6
  // segments and 7 points.
  const int segments =
      std::max(2, static_cast<int>(std::ceil(sweep / (2 * k_pi) * k_circle_segments)));
  std::vector<Point> points;
  points.reserve(static_cast<size_t>(segments) + 1);
  for (int k = 0; k <= segments; ++k) {
    const double angle = start + sweep * k / segments;
    points.push_back({center.x + radius * std::cos(angle), center.y + radius * std::sin(angle)});
  }
  return points;
}

}  // namespace qz::pilko::dxf
