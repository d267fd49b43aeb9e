/*
 * Turns dxflib's parse callbacks into Primitives and appends each one to the entity, block or
 * layer named by the Target that completing() last set. Simple entities emit at once. POLYLINE,
 * SPLINE and LEADER arrive as a head callback followed by vertex, control-point, fit-point or knot
 * callbacks, so they are held in polyline_, spline_ and leader_. Each is flattened into one path
 * only when its finish method runs from endEntity, endSequence, completed, finish or the next head
 * of the same kind. Each held state keeps the Target it started under, so a late finish still
 * reaches the right owner with the right layer and colour.
 */
#include "pilko/dxf/primitive_builder.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "pilko/dxf/text_codec.h"
#include "pilko/dxf/text_layout.h"

namespace qz::pilko::dxf {
namespace {

constexpr double k_pi = 3.14159265358979323846;

// Limits against splines built to exhaust time or memory, and the
// resolution of ellipses.
constexpr int k_max_spline_degree = 10;
// n control points give n * 16 samples clamped to [32, 4000]: 3 points give 48, and 300 points
// give 4000.
constexpr size_t k_max_spline_samples = 4000;
// A full ellipse gets 96 segments, and a partial one a proportional share of at least 4.
constexpr int k_ellipse_segments = 96;

// MTEXT line pitch in text heights at spacing factor 1.
constexpr double k_mtext_pitch = 5.0 / 3.0;

bool finite(double v) { return std::isfinite(v); }

// The projection to the XY plane of an entity's object coordinate system
// (AutoCAD's arbitrary axis rule): identity for the normal (0, 0, 1),
// a mirror in x for (0, 0, -1).
Affine ocs_of(const double* n) {
  // A missing, zero-length or non-finite normal falls back to the identity.
  if (n == nullptr) return {};
  double nx = n[0], ny = n[1], nz = n[2];
  const double length = std::sqrt(nx * nx + ny * ny + nz * nz);
  if (!finite(length) || length < 1e-12) return {};
  nx /= length;
  ny /= length;
  nz /= length;
  double ax, ay, az;
  // Near the Z axis (both x and y under 1/64), the first OCS axis is built from world Y; otherwise
  // it is built from world Z.
  if (std::fabs(nx) < 1.0 / 64 && std::fabs(ny) < 1.0 / 64) {
    ax = nz, ay = 0, az = -nx;  // (0, 1, 0) x N
  } else {
    ax = -ny, ay = nx, az = 0;  // (0, 0, 1) x N
  }
  const double a_length = std::sqrt(ax * ax + ay * ay + az * az);
  ax /= a_length;
  ay /= a_length;
  az /= a_length;
  // Ay = N x Ax
  const double bx = ny * az - nz * ay;
  const double by = nz * ax - nx * az;
  // Only the x and y parts of the two OCS axes are kept (a, b from Ax; c, d from Ay), so the map
  // projects OCS points straight onto world XY and drops their z.
  return {ax, ay, bx, by, 0, 0};
}

}  // namespace

Primitive_Builder::Primitive_Builder(std::string_view bytes, const std::vector<Group>& groups,
                                     const Text_Codec& codec,
                                     std::vector<std::vector<Primitive>>* entity_items,
                                     std::map<std::string, Block>* blocks,
                                     std::map<std::string, Layer>* layers)
    : bytes_(bytes),
      groups_(groups),
      codec_(codec),
      entity_items_(entity_items),
      blocks_(blocks),
      layers_(layers) {}

void Primitive_Builder::completed() {
  finish_spline();
  finish_leader();
}

void Primitive_Builder::finish() {
  completed();
  finish_polyline();
}

void Primitive_Builder::emit(Primitive p) { emit_to(completing_, std::move(p)); }

// Layer (group 8, default "0"), colour number (62) and true colour (420, low 24 bits) come from
// the target's record when it has one. A target of kind none or layer drops the primitive.
void Primitive_Builder::emit_to(const Target& target, Primitive p) {
  if (target.record != nullptr) {
    const Record& r = *target.record;
    p.layer = std::string(trim_blanks(record_value(bytes_, groups_, r, 8).value_or("0")));
    p.color = static_cast<int>(record_int(bytes_, groups_, r, 62, k_color_by_layer));
    const long rgb = record_int(bytes_, groups_, r, 420, -1);
    p.rgb = rgb >= 0 ? static_cast<int32_t>(rgb & 0xFFFFFF) : -1;
  }
  if (target.kind == Target_Kind::entity) {
    (*entity_items_)[target.entity].push_back(std::move(p));
  } else if (target.kind == Target_Kind::block) {
    (*blocks_)[target.block].items.push_back(std::move(p));
  }
}

void Primitive_Builder::addLayer(const DL_LayerData& data) {
  // Acts only while a LAYER table record is being completed.
  if (completing_.kind != Target_Kind::layer || completing_.record == nullptr) return;
  const long color = record_int(bytes_, groups_, *completing_.record, 62, k_color_foreground);
  Layer& layer = (*layers_)[data.name];
  // A negative colour number marks the layer as off, and its magnitude, capped at 255, is the
  // colour: -5 gives colour 5, hidden. Flag bit 1 is frozen.
  layer.color = static_cast<int>(std::min(std::labs(color), 255L));
  layer.hidden = (data.flags & 1) != 0 || color < 0 || data.off;
}

void Primitive_Builder::addPoint(const DL_PointData& d) { path({{d.x, d.y}}, false); }

void Primitive_Builder::addLine(const DL_LineData& d) { path({{d.x1, d.y1}, {d.x2, d.y2}}, false); }

// Circles and arcs are flattened in OCS and then mapped to world; arc angles arrive in degrees.
void Primitive_Builder::addCircle(const DL_CircleData& d) {
  path(mapped(arc_points({d.cx, d.cy}, d.radius, 0, 2 * k_pi), ocs()), false);
}

void Primitive_Builder::addArc(const DL_ArcData& d) {
  path(mapped(arc_points({d.cx, d.cy}, d.radius, d.angle1 * k_pi / 180, d.angle2 * k_pi / 180),
              ocs()),
       false);
}

void Primitive_Builder::addEllipse(const DL_EllipseData& d) {
  double start = d.angle1;
  double end = d.angle2;
  // Ellipse parameters are already in radians; a non-finite end drops the entity.
  if (!finite(start) || !finite(end)) return;
  // The sweep is taken modulo a full turn, and a turn is added when it is not positive: start 3,
  // end 1 gives 2π − 2; equal ends draw the whole ellipse.
  double sweep = std::fmod(end - start, 2 * k_pi);
  if (!(sweep > 1e-12)) sweep += 2 * k_pi;
  const int segments =
      std::max(4, static_cast<int>(std::ceil(sweep / (2 * k_pi) * k_ellipse_segments)));
  std::vector<Point> points;
  for (int k = 0; k <= segments; ++k) {
    const double t = start + sweep * k / segments;
    // Centre + cos t · major + sin t · minor, where minor is the major axis (mx, my) turned a
    // quarter counter-clockwise and scaled by ratio.
    points.push_back({d.cx + std::cos(t) * d.mx - std::sin(t) * d.ratio * d.my,
                      d.cy + std::cos(t) * d.my + std::sin(t) * d.ratio * d.mx});
  }
  path(std::move(points), false);
}

void Primitive_Builder::addPolyline(const DL_PolylineData& d) {
  // A new POLYLINE first flushes any unfinished one, since dxflib may not end it explicitly.
  finish_polyline();
  polyline_ = Polyline_State{};
  // Captured now so the finished path takes the POLYLINE record's layer and colour after
  // completing() has moved on to its vertices.
  polyline_->target = completing_;
  polyline_->closed = (d.flags & 1) != 0;
  // Meshes are not drawn; 3D polylines are in world coordinates.
  polyline_->skip = (d.flags & (16 | 64)) != 0;
  polyline_->ocs = (d.flags & 8) != 0 ? Affine{} : ocs();
}

void Primitive_Builder::addVertex(const DL_VertexData& d) {
  // Vertices with no open polyline are dropped.
  if (polyline_) polyline_->vertices.push_back({{d.x, d.y}, d.bulge});
}

void Primitive_Builder::endEntity() {
  finish_polyline();
  finish_spline();
  finish_leader();
}

// SEQEND ends only the polyline; a spline or leader stays open.
void Primitive_Builder::endSequence() { finish_polyline(); }

// The degree is taken as given and only checked in spline_points.
void Primitive_Builder::addSpline(const DL_SplineData& d) {
  finish_spline();
  spline_ = Spline_State{};
  spline_->target = completing_;
  spline_->degree = static_cast<int>(d.degree);
}

void Primitive_Builder::addControlPoint(const DL_ControlPointData& d) {
  if (spline_) spline_->control.push_back({d.x, d.y, d.w});
}

void Primitive_Builder::addFitPoint(const DL_FitPointData& d) {
  if (spline_) spline_->fit.push_back({d.x, d.y});
}

void Primitive_Builder::addKnot(const DL_KnotData& d) {
  if (spline_) spline_->knots.push_back(d.k);
}

void Primitive_Builder::addLeader(const DL_LeaderData&) {
  finish_leader();
  leader_ = Leader_State{completing_, {}};
}

void Primitive_Builder::addLeaderVertex(const DL_LeaderVertexData& d) {
  if (leader_) leader_->points.push_back({d.x, d.y});
}

// SOLID and TRACE corners are mapped through the OCS, while 3DFACE corners are used as given, in
// world coordinates and their own order.
void Primitive_Builder::addSolid(const DL_SolidData& d) { quad(d.x, d.y, ocs()); }
void Primitive_Builder::addTrace(const DL_TraceData& d) { quad(d.x, d.y, ocs()); }
void Primitive_Builder::add3dFace(const DL_3dFaceData& d) {
  path({{d.x[0], d.y[0]}, {d.x[1], d.y[1]}, {d.x[2], d.y[2]}, {d.x[3], d.y[3]}}, true);
}

void Primitive_Builder::addText(const DL_TextData& d) { text(d); }

void Primitive_Builder::addAttribute(const DL_AttributeData& d) {
  // Invisible attributes are not shown.
  if (completing_.record != nullptr &&
      (record_int(bytes_, groups_, *completing_.record, 70, 0) & 1) != 0) {
    return;
  }
  text(d);
}

void Primitive_Builder::addMText(const DL_MTextData& d) {
  // A non-positive or non-finite height becomes 1.
  const double height = d.height > 0 && finite(d.height) ? d.height : 1;
  Text_Shape shape;
  shape.lines = multi_line_text(record_text());
  // A reference rectangle's width wraps the lines.
  if (d.width > 0 && finite(d.width)) shape.lines = wrap_lines(shape.lines, d.width / height);
  shape.height = height;
  const double spacing =
      d.lineSpacingFactor > 0 && finite(d.lineSpacingFactor) ? d.lineSpacingFactor : 1;
  // Height 2.5 at spacing 1 gives a pitch of about 4.17.
  shape.pitch = height * k_mtext_pitch * spacing;
  for (const std::string& line : shape.lines) {
    shape.width = std::max(shape.width, text_advance(line) * height);
  }
  // Attachments 1–9 run row by row from top left; out-of-range values become 1. Attachment 5
  // (middle centre) gives column 1, row 1, so the box shifts by −width/2 and −box/2.
  const int attachment = d.attachmentPoint >= 1 && d.attachmentPoint <= 9 ? d.attachmentPoint : 1;
  const int column = (attachment - 1) % 3;
  const int row = (attachment - 1) / 3;
  const double box = shape.box_height();
  const double dx = -column * shape.width / 2;
  const double dy = row == 0 ? -box : row == 1 ? -box / 2 : 0;
  // A non-zero, finite direction vector overrides the rotation angle.
  const double angle = (d.dirx != 0 || d.diry != 0) && finite(d.dirx) && finite(d.diry)
                           ? std::atan2(d.diry, d.dirx)
                           : d.angle;
  // The attachment point is first moved to the frame origin, then the text is rotated, then moved
  // to the insertion point.
  shape.to_world = Affine::translate(dx, dy)
                       .then(Affine::rotate(finite(angle) ? angle : 0))
                       .then(Affine::translate(d.ipx, d.ipy));
  emit_text(std::move(shape));
}

void Primitive_Builder::addInsert(const DL_InsertData& d) {
  Primitive p;
  p.kind = Primitive::Kind::insert;
  p.insert.block = d.name;
  p.insert.at = {d.ipx, d.ipy};
  p.insert.sx = finite(d.sx) ? d.sx : 1;
  p.insert.sy = finite(d.sy) ? d.sy : 1;
  p.insert.angle = finite(d.angle) ? d.angle * k_pi / 180 : 0;
  // Zero or negative column and row counts become 1.
  p.insert.columns = std::max(1, d.cols);
  p.insert.rows = std::max(1, d.rows);
  p.insert.column_spacing = finite(d.colSp) ? d.colSp : 0;
  p.insert.row_spacing = finite(d.rowSp) ? d.rowSp : 0;
  p.insert.ocs = ocs();
  emit(std::move(p));
}

Affine Primitive_Builder::ocs() {
  DL_Extrusion* extrusion = getExtrusion();
  // With no extrusion given, the OCS is the identity.
  return extrusion != nullptr ? ocs_of(extrusion->getDirection()) : Affine{};
}

void Primitive_Builder::path(std::vector<Point> points, bool closed) {
  Primitive p;
  p.path.points = std::move(points);
  p.path.closed = closed;
  emit(std::move(p));
}

// SOLID and TRACE corners run 1, 2, 4, 3 around the outline.
void Primitive_Builder::quad(const double* x, const double* y, const Affine& t) {
  path(mapped({{x[0], y[0]}, {x[1], y[1]}, {x[3], y[3]}, {x[2], y[2]}}, t), true);
}

// The stored text of the record being completed, decoded.
std::string Primitive_Builder::record_text() const {
  // With no record, there is no text.
  if (completing_.record == nullptr) return {};
  std::string raw;
  // The text may span several groups; they are joined before decoding so the codec sees the whole
  // string at once.
  for (size_t k : text_value_groups(bytes_, groups_, *completing_.record)) {
    raw += value_of(bytes_, groups_[k]);
  }
  return codec_.decode(raw);
}

void Primitive_Builder::emit_text(Text_Shape shape) {
  Primitive p;
  p.kind = Primitive::Kind::text;
  p.text = std::move(shape);
  emit(std::move(p));
}

void Primitive_Builder::text(const DL_TextData& d) {
  // A non-positive or non-finite height or width factor becomes 1.
  const double height = d.height > 0 && finite(d.height) ? d.height : 1;
  const double factor = d.xScaleFactor > 0 && finite(d.xScaleFactor) ? d.xScaleFactor : 1;
  Text_Shape shape;
  shape.lines = single_line_text(record_text());
  shape.height = height;
  shape.pitch = height;
  const double natural = text_advance(shape.lines.front()) * height * factor;
  // Standard TEXT justification: h is 0 left, 1 centre, 2 right, 3 aligned, 4 middle, 5 fit; v is
  // 0 baseline, 1 bottom, 2 middle, 3 top.
  const int h = d.hJustification;
  const int v = d.vJustification;
  const Point insertion{d.ipx, d.ipy};
  // Justified texts are placed by their second point; files that leave
  // it out mean the first.
  const bool has_second = completing_.record != nullptr &&
                          record_value(bytes_, groups_, *completing_.record, 11).has_value();
  const Point alignment = has_second ? Point{d.apx, d.apy} : insertion;
  Affine place;
  if ((h == 3 || h == 5) && has_second &&
      (alignment.x != insertion.x || alignment.y != insertion.y)) {
    // Aligned and fit: the text fills the line between the two points.
    const double length = std::hypot(alignment.x - insertion.x, alignment.y - insertion.y);
    shape.width = length;
    // Aligned scales the height with the stretch (natural 10, height 2, length 20 gives height 4),
    // while fit keeps the height.
    if (h == 3 && natural > 0) shape.height = height * length / natural;
    shape.pitch = shape.height;
    place = Affine::rotate(std::atan2(alignment.y - insertion.y, alignment.x - insertion.x))
                .then(Affine::translate(insertion.x, insertion.y));
  } else {
    shape.width = natural;
    // Only left-baseline text uses the insertion point; every other justification anchors at the
    // alignment point.
    const Point anchor = h == 0 && v == 0 ? insertion : alignment;
    const double dx = h == 1 || h == 4 ? -natural / 2 : h == 2 ? -natural : 0;
    const double dy = h == 4 || v == 2 ? -height / 2 : v == 3 ? -height : 0;
    // Generation flag 2 mirrors backwards and flag 4 upside down, about the anchor after the
    // justification shift and before rotation.
    const double mirror_x = (d.textGenerationFlags & 2) != 0 ? -1 : 1;
    const double mirror_y = (d.textGenerationFlags & 4) != 0 ? -1 : 1;
    place = Affine::translate(dx, dy)
                .then(Affine::scale(mirror_x, mirror_y))
                .then(Affine::rotate(finite(d.angle) ? d.angle : 0))
                .then(Affine::translate(anchor.x, anchor.y));
  }
  // The placement is built in OCS, so the OCS map comes last.
  shape.to_world = place.then(ocs());
  emit_text(std::move(shape));
}

void Primitive_Builder::finish_polyline() {
  if (!polyline_) return;
  // The state is moved out first so the open polyline is cleared even when nothing is emitted.
  Polyline_State state = std::move(*polyline_);
  polyline_.reset();
  if (state.skip || state.vertices.empty()) return;
  std::vector<Point> points;
  const size_t n = state.vertices.size();
  // A closed polyline adds the segment from the last vertex back to the first, so its points
  // already end at the start; that is why path.closed stays false below.
  const size_t segments = state.closed ? n : n - 1;
  points.push_back(state.vertices[0].at);
  for (size_t k = 0; k < segments; ++k) {
    const Vertex& a = state.vertices[k];
    const Vertex& b = state.vertices[(k + 1) % n];
    if (a.bulge != 0 && finite(a.bulge)) {
      // A bulge is the tangent of a quarter of the arc's angle.
      const double angle = 4 * std::atan(a.bulge);
      const double chord = std::hypot(b.at.x - a.at.x, b.at.y - a.at.y);
      if (chord > 0) {
        const double radius = chord / (2 * std::sin(std::fabs(angle) / 2));
        // The centre is left of the chord for a counter-clockwise arc
        // under a half turn, and for a clockwise one over it.
        const double offset = radius * std::cos(angle / 2) * (angle > 0 ? 1 : -1);
        // (ux, uy) is the unit normal to the left of the chord from a to b.
        const double ux = -(b.at.y - a.at.y) / chord;
        const double uy = (b.at.x - a.at.x) / chord;
        const Point center{(a.at.x + b.at.x) / 2 + ux * offset,
                           (a.at.y + b.at.y) / 2 + uy * offset};
        const double start = std::atan2(a.at.y - center.y, a.at.x - center.x);
        const double end = std::atan2(b.at.y - center.y, b.at.x - center.x);
        // arc_points runs counter-clockwise, so a clockwise arc is generated from b to a and then
        // reversed to run from a to b.
        std::vector<Point> arc = angle > 0 ? arc_points(center, radius, start, end)
                                           : arc_points(center, radius, end, start);
        if (angle < 0) std::reverse(arc.begin(), arc.end());
        // The arc's first point repeats a, which is already in the list.
        points.insert(points.end(), arc.begin() + (arc.empty() ? 0 : 1), arc.end());
        continue;
      }
    }
    // Straight segments and zero-length chords add only b.
    points.push_back(b.at);
  }
  Primitive p;
  p.path.points = mapped(std::move(points), state.ocs);
  p.path.closed = false;
  emit_to(state.target, std::move(p));
}

void Primitive_Builder::finish_spline() {
  if (!spline_) return;
  Spline_State state = std::move(*spline_);
  spline_.reset();
  std::vector<Point> points = spline_points(state);
  // Spline results under two points are dropped.
  if (points.size() < 2) return;
  Primitive p;
  p.path.points = std::move(points);
  emit_to(state.target, std::move(p));
}

std::vector<Point> Primitive_Builder::spline_points(const Spline_State& s) {
  const int p = s.degree;
  const size_t n = s.control.size();
  const std::vector<double>& u = s.knots;
  // Needs degree 1–10, more control points than the degree, n + p + 1 non-decreasing finite knots
  // and a non-empty domain (degree 3 with 4 control points needs 8 knots). Otherwise the fit
  // points are used if there are at least two, else the control polygon.
  bool usable = p >= 1 && p <= k_max_spline_degree && n > static_cast<size_t>(p) &&
                u.size() == n + static_cast<size_t>(p) + 1;
  for (size_t k = 1; usable && k < u.size(); ++k) usable = finite(u[k]) && u[k] >= u[k - 1];
  if (usable) usable = u[n] > u[static_cast<size_t>(p)];
  if (!usable) {
    if (s.fit.size() >= 2) return s.fit;
    std::vector<Point> polygon;
    for (const Weighted& c : s.control) polygon.push_back({c.x, c.y});
    return polygon;
  }
  // de Boor's algorithm on weighted (homogeneous) control points.
  const size_t samples = std::clamp<size_t>(n * 16, 32, k_max_spline_samples);
  const double u0 = u[static_cast<size_t>(p)];
  const double u1 = u[n];
  std::vector<Point> points;
  std::vector<Weighted> d(static_cast<size_t>(p) + 1);
  for (size_t sample = 0; sample <= samples; ++sample) {
    // t runs from u[p] to u[n] inclusive.
    const double t = u0 + (u1 - u0) * static_cast<double>(sample) / static_cast<double>(samples);
    size_t span = static_cast<size_t>(p);
    while (span + 1 < n && u[span + 1] <= t) ++span;
    for (size_t j = 0; j <= static_cast<size_t>(p); ++j) {
      const Weighted& c = s.control[j + span - static_cast<size_t>(p)];
      // Non-positive or non-finite weights count as 1.
      const double w = c.w > 0 && finite(c.w) ? c.w : 1;
      d[j] = {c.x * w, c.y * w, w};
    }
    for (size_t r = 1; r <= static_cast<size_t>(p); ++r) {
      // Running j downward keeps d[j−1] at the previous level while d[j] is overwritten; repeated
      // knots give alpha 0.
      for (size_t j = static_cast<size_t>(p); j >= r; --j) {
        const size_t i = j + span - static_cast<size_t>(p);
        const double denominator = u[i + static_cast<size_t>(p) - r + 1] - u[i];
        const double alpha = denominator == 0 ? 0 : (t - u[i]) / denominator;
        d[j] = {(1 - alpha) * d[j - 1].x + alpha * d[j].x,
                (1 - alpha) * d[j - 1].y + alpha * d[j].y,
                (1 - alpha) * d[j - 1].w + alpha * d[j].w};
      }
    }
    const Weighted& e = d[static_cast<size_t>(p)];
    // Dividing by the weight returns to plane coordinates; a sample with zero weight is skipped.
    if (e.w != 0) points.push_back({e.x / e.w, e.y / e.w});
  }
  return points;
}

void Primitive_Builder::finish_leader() {
  if (!leader_) return;
  Leader_State state = std::move(*leader_);
  leader_.reset();
  // Leaders with fewer than two vertices are dropped.
  if (state.points.size() < 2) return;
  Primitive p;
  p.path.points = std::move(state.points);
  emit_to(state.target, std::move(p));
}

}  // namespace qz::pilko::dxf
