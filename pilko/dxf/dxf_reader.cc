#include "pilko/dxf/dxf_reader.h"

#include <dl_creationadapter.h>
#include <dl_dxf.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <sstream>

#include "pilko/dxf/dxf_records.h"
#include "pilko/dxf/text_codec.h"
#include "pilko/dxf/text_layout.h"

namespace qz::pilko::dxf {
namespace {

constexpr double k_pi = 3.14159265358979323846;

// dxflib reads at most this many bytes of a line; values handed to it are
// cut to the same length. Texts are taken from the file itself.
constexpr size_t k_max_forwarded_value = DL_DXF_MAXLINE - 1;
// Told to dxflib first so that it reads angles as this version writes them.
constexpr char k_dxflib_comment[] = "dxflib " DL_VERSION;

// Limits against drawings built to exhaust memory: nested blocks, arrays
// of inserts and the total number of points of all shapes.
constexpr int k_max_block_depth = 16;
constexpr long k_max_array_instances = 10000;
constexpr size_t k_max_points = 4'000'000;
constexpr int k_max_spline_degree = 10;
constexpr size_t k_max_spline_samples = 4000;
constexpr int k_ellipse_segments = 96;

// AutoCAD colour numbers: by block, by layer, and the foreground colour.
constexpr int k_color_by_block = 0;
constexpr int k_color_by_layer = 256;
constexpr int k_color_foreground = 7;
// MTEXT line pitch in text heights at spacing factor 1.
constexpr double k_mtext_pitch = 5.0 / 3.0;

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

enum class Target_Kind { none, entity, block, layer };

struct Target {
  Target_Kind kind = Target_Kind::none;
  size_t entity = 0;
  std::string block;
  const Record* record = nullptr;
};

bool finite(double v) { return std::isfinite(v); }

// The projection to the XY plane of an entity's object coordinate system
// (AutoCAD's arbitrary axis rule): identity for the normal (0, 0, 1),
// a mirror in x for (0, 0, -1).
Affine ocs_of(const double* n) {
  if (n == nullptr) return {};
  double nx = n[0], ny = n[1], nz = n[2];
  const double length = std::sqrt(nx * nx + ny * ny + nz * nz);
  if (!finite(length) || length < 1e-12) return {};
  nx /= length;
  ny /= length;
  nz /= length;
  double ax, ay, az;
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
  return {ax, ay, bx, by, 0, 0};
}

std::vector<Point> mapped(std::vector<Point> points, const Affine& t) {
  for (Point& p : points) p = t.map(p);
  return points;
}

int32_t aci_color(int aci) {
  static const int32_t k_basic[] = {0xFF0000, 0xFFFF00,     0x00FF00, 0x00FFFF, 0x0000FF,
                                    0xFF00FF, k_foreground, 0x808080, 0xC0C0C0};
  static const int32_t k_grays[] = {0x333333, 0x505050, 0x696969, 0x828282, 0xBEBEBE, 0xFFFFFF};
  if (aci >= 1 && aci <= 9) return k_basic[aci - 1];
  if (aci >= 250 && aci <= 255) return k_grays[aci - 250];
  if (aci < 10 || aci > 249) return k_foreground;
  // 10 to 249: 24 hues of 10 shades, bright and pale in turn, darker down
  // the row.
  const int hue = (aci - 10) / 10;
  const int shade = (aci - 10) % 10;
  static const double k_values[] = {1.0, 0.8, 0.6, 0.5, 0.3};
  const double v = k_values[shade / 2];
  const double s = shade % 2 == 0 ? 1.0 : 0.5;
  const double h = hue * 15.0 / 60.0;
  const double c = v * s;
  const double x = c * (1 - std::fabs(std::fmod(h, 2.0) - 1));
  double r = 0, g = 0, b = 0;
  switch (static_cast<int>(h)) {
    case 0:
      r = c, g = x;
      break;
    case 1:
      r = x, g = c;
      break;
    case 2:
      g = c, b = x;
      break;
    case 3:
      g = x, b = c;
      break;
    case 4:
      r = x, b = c;
      break;
    default:
      r = c, b = x;
      break;
  }
  const double m = v - c;
  auto byte = [m](double component) {
    return static_cast<int32_t>(std::lround((component + m) * 255));
  };
  return (byte(r) << 16) | (byte(g) << 8) | byte(b);
}

std::string object_name(std::string_view bytes, const std::vector<Group>& groups, const Record& r) {
  static const std::map<std::string_view, const char*> k_names = {
      {"TEXT", "AcDbText"},         {"MTEXT", "AcDbMText"},
      {"LINE", "AcDbLine"},         {"CIRCLE", "AcDbCircle"},
      {"ARC", "AcDbArc"},           {"ELLIPSE", "AcDbEllipse"},
      {"POINT", "AcDbPoint"},       {"LWPOLYLINE", "AcDbPolyline"},
      {"SPLINE", "AcDbSpline"},     {"SOLID", "AcDbSolid"},
      {"TRACE", "AcDbTrace"},       {"3DFACE", "AcDbFace"},
      {"HATCH", "AcDbHatch"},       {"LEADER", "AcDbLeader"},
      {"MLINE", "AcDbMline"},       {"RAY", "AcDbRay"},
      {"XLINE", "AcDbXline"},       {"IMAGE", "AcDbRasterImage"},
      {"VIEWPORT", "AcDbViewport"}, {"ATTDEF", "AcDbAttributeDefinition"},
      {"REGION", "AcDbRegion"},     {"3DSOLID", "AcDb3dSolid"},
      {"BODY", "AcDbBody"},         {"TOLERANCE", "AcDbFcf"},
      {"WIPEOUT", "AcDbWipeout"},   {"MULTILEADER", "AcDbMLeader"},
      {"MLEADER", "AcDbMLeader"},   {"OLE2FRAME", "AcDbOle2Frame"},
      {"OLEFRAME", "AcDbOleFrame"}, {"SHAPE", "AcDbShape"},
      {"MESH", "AcDbSubDMesh"},     {"ACAD_TABLE", "AcDbTable"},
  };
  const auto found = k_names.find(r.type);
  if (found != k_names.end()) return found->second;
  if (r.type == "POLYLINE") {
    const long flags = record_int(bytes, groups, r, 70, 0);
    if (flags & 8) return "AcDb3dPolyline";
    if (flags & 16) return "AcDbPolygonMesh";
    if (flags & 64) return "AcDbPolyFaceMesh";
    return "AcDb2dPolyline";
  }
  if (r.type == "INSERT") {
    return record_int(bytes, groups, r, 70, 1) > 1 || record_int(bytes, groups, r, 71, 1) > 1
               ? "AcDbMInsertBlock"
               : "AcDbBlockReference";
  }
  if (r.type == "DIMENSION") {
    static const char* const k_dimensions[] = {
        "AcDbRotatedDimension",   "AcDbAlignedDimension", "AcDb2LineAngularDimension",
        "AcDbDiametricDimension", "AcDbRadialDimension",  "AcDb3PointAngularDimension",
        "AcDbOrdinateDimension"};
    const long type = record_int(bytes, groups, r, 70, 0) & 7;
    if (type < 7) return k_dimensions[type];
  }
  // Other entities keep the class their record names last.
  std::string name;
  for (size_t k = r.first + 1; k < r.end && groups[k].code < 1000; ++k) {
    if (groups[k].code == 100) name = std::string(trim_blanks(value_of(bytes, groups[k])));
  }
  return name.empty() || name == "AcDbEntity" ? std::string(r.type) : name;
}

// Types whose records are handed to dxflib. Blocks, sections and
// dimensions are followed from the groups directly.
bool parsed_by_dxflib(std::string_view type) {
  static const char* const k_types[] = {"LINE",       "POINT",    "CIRCLE", "ARC",    "ELLIPSE",
                                        "LWPOLYLINE", "POLYLINE", "VERTEX", "SEQEND", "SPLINE",
                                        "TEXT",       "MTEXT",    "ATTRIB", "INSERT", "SOLID",
                                        "TRACE",      "3DFACE",   "LEADER"};
  for (const char* t : k_types) {
    if (type == t) return true;
  }
  return false;
}

bool is_sub_record(std::string_view type) {
  return type == "VERTEX" || type == "SEQEND" || type == "ATTRIB";
}

// Collects what dxflib parses into primitives of the entity, block or
// layer that the record being completed belongs to.
//
// dxflib completes a record when the next group 0 arrives, so every
// callback made while that group is handed over is about the record
// handed over before it: `completing_`.
class Builder : public DL_CreationAdapter {
 public:
  Builder(std::string_view bytes, const std::vector<Group>& groups, const Text_Codec& codec,
          std::vector<std::vector<Primitive>>* entity_items, std::map<std::string, Block>* blocks,
          std::map<std::string, Layer>* layers)
      : bytes_(bytes),
        groups_(groups),
        codec_(codec),
        entity_items_(entity_items),
        blocks_(blocks),
        layers_(layers) {}

  void completing(const Target& target) { completing_ = target; }

  // After each completion: shapes that dxflib ends without telling.
  void completed() {
    finish_spline();
    finish_leader();
  }

  void finish() {
    completed();
    finish_polyline();
  }

  void emit(Primitive p) { emit_to(completing_, std::move(p)); }

  void emit_to(const Target& target, Primitive p) {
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

  void addLayer(const DL_LayerData& data) override {
    if (completing_.kind != Target_Kind::layer || completing_.record == nullptr) return;
    const long color = record_int(bytes_, groups_, *completing_.record, 62, k_color_foreground);
    Layer& layer = (*layers_)[data.name];
    layer.color = static_cast<int>(std::min(std::labs(color), 255L));
    layer.hidden = (data.flags & 1) != 0 || color < 0 || data.off;
  }

  void addPoint(const DL_PointData& d) override { path({{d.x, d.y}}, false); }

  void addLine(const DL_LineData& d) override { path({{d.x1, d.y1}, {d.x2, d.y2}}, false); }

  void addCircle(const DL_CircleData& d) override {
    path(mapped(arc_points({d.cx, d.cy}, d.radius, 0, 2 * k_pi), ocs()), false);
  }

  void addArc(const DL_ArcData& d) override {
    path(mapped(arc_points({d.cx, d.cy}, d.radius, d.angle1 * k_pi / 180, d.angle2 * k_pi / 180),
                ocs()),
         false);
  }

  void addEllipse(const DL_EllipseData& d) override {
    double start = d.angle1;
    double end = d.angle2;
    if (!finite(start) || !finite(end)) return;
    double sweep = std::fmod(end - start, 2 * k_pi);
    if (!(sweep > 1e-12)) sweep += 2 * k_pi;
    const int segments =
        std::max(4, static_cast<int>(std::ceil(sweep / (2 * k_pi) * k_ellipse_segments)));
    std::vector<Point> points;
    for (int k = 0; k <= segments; ++k) {
      const double t = start + sweep * k / segments;
      points.push_back({d.cx + std::cos(t) * d.mx - std::sin(t) * d.ratio * d.my,
                        d.cy + std::cos(t) * d.my + std::sin(t) * d.ratio * d.mx});
    }
    path(std::move(points), false);
  }

  void addPolyline(const DL_PolylineData& d) override {
    finish_polyline();
    polyline_ = Polyline_State{};
    polyline_->target = completing_;
    polyline_->closed = (d.flags & 1) != 0;
    // Meshes are not drawn; 3D polylines are in world coordinates.
    polyline_->skip = (d.flags & (16 | 64)) != 0;
    polyline_->ocs = (d.flags & 8) != 0 ? Affine{} : ocs();
  }

  void addVertex(const DL_VertexData& d) override {
    if (polyline_) polyline_->vertices.push_back({{d.x, d.y}, d.bulge});
  }

  void endEntity() override {
    finish_polyline();
    finish_spline();
    finish_leader();
  }

  void endSequence() override { finish_polyline(); }

  void addSpline(const DL_SplineData& d) override {
    finish_spline();
    spline_ = Spline_State{};
    spline_->target = completing_;
    spline_->degree = static_cast<int>(d.degree);
  }

  void addControlPoint(const DL_ControlPointData& d) override {
    if (spline_) spline_->control.push_back({d.x, d.y, d.w});
  }

  void addFitPoint(const DL_FitPointData& d) override {
    if (spline_) spline_->fit.push_back({d.x, d.y});
  }

  void addKnot(const DL_KnotData& d) override {
    if (spline_) spline_->knots.push_back(d.k);
  }

  void addLeader(const DL_LeaderData&) override {
    finish_leader();
    leader_ = Leader_State{completing_, {}};
  }

  void addLeaderVertex(const DL_LeaderVertexData& d) override {
    if (leader_) leader_->points.push_back({d.x, d.y});
  }

  void addSolid(const DL_SolidData& d) override { quad(d.x, d.y, ocs()); }
  void addTrace(const DL_TraceData& d) override { quad(d.x, d.y, ocs()); }
  void add3dFace(const DL_3dFaceData& d) override {
    path({{d.x[0], d.y[0]}, {d.x[1], d.y[1]}, {d.x[2], d.y[2]}, {d.x[3], d.y[3]}}, true);
  }

  void addText(const DL_TextData& d) override { text(d); }

  void addAttribute(const DL_AttributeData& d) override {
    // Invisible attributes are not shown.
    if (completing_.record != nullptr &&
        (record_int(bytes_, groups_, *completing_.record, 70, 0) & 1) != 0) {
      return;
    }
    text(d);
  }

  void addMText(const DL_MTextData& d) override {
    const double height = d.height > 0 && finite(d.height) ? d.height : 1;
    Text_Shape shape;
    shape.lines = multi_line_text(record_text());
    // A reference rectangle's width wraps the lines.
    if (d.width > 0 && finite(d.width)) shape.lines = wrap_lines(shape.lines, d.width / height);
    shape.height = height;
    const double spacing =
        d.lineSpacingFactor > 0 && finite(d.lineSpacingFactor) ? d.lineSpacingFactor : 1;
    shape.pitch = height * k_mtext_pitch * spacing;
    for (const std::string& line : shape.lines) {
      shape.width = std::max(shape.width, text_advance(line) * height);
    }
    const int attachment = d.attachmentPoint >= 1 && d.attachmentPoint <= 9 ? d.attachmentPoint : 1;
    const int column = (attachment - 1) % 3;
    const int row = (attachment - 1) / 3;
    const double box = shape.box_height();
    const double dx = -column * shape.width / 2;
    const double dy = row == 0 ? -box : row == 1 ? -box / 2 : 0;
    const double angle = (d.dirx != 0 || d.diry != 0) && finite(d.dirx) && finite(d.diry)
                             ? std::atan2(d.diry, d.dirx)
                             : d.angle;
    shape.to_world = Affine::translate(dx, dy)
                         .then(Affine::rotate(finite(angle) ? angle : 0))
                         .then(Affine::translate(d.ipx, d.ipy));
    emit_text(std::move(shape));
  }

  void addInsert(const DL_InsertData& d) override {
    Primitive p;
    p.kind = Primitive::Kind::insert;
    p.insert.block = d.name;
    p.insert.at = {d.ipx, d.ipy};
    p.insert.sx = finite(d.sx) ? d.sx : 1;
    p.insert.sy = finite(d.sy) ? d.sy : 1;
    p.insert.angle = finite(d.angle) ? d.angle * k_pi / 180 : 0;
    p.insert.columns = std::max(1, d.cols);
    p.insert.rows = std::max(1, d.rows);
    p.insert.column_spacing = finite(d.colSp) ? d.colSp : 0;
    p.insert.row_spacing = finite(d.rowSp) ? d.rowSp : 0;
    p.insert.ocs = ocs();
    emit(std::move(p));
  }

 private:
  struct Vertex {
    Point at;
    double bulge;
  };
  struct Polyline_State {
    Target target;
    bool closed = false;
    bool skip = false;
    Affine ocs;
    std::vector<Vertex> vertices;
  };
  struct Weighted {
    double x, y, w;
  };
  struct Spline_State {
    Target target;
    int degree = 3;
    std::vector<Weighted> control;
    std::vector<Point> fit;
    std::vector<double> knots;
  };
  struct Leader_State {
    Target target;
    std::vector<Point> points;
  };

  Affine ocs() {
    DL_Extrusion* extrusion = getExtrusion();
    return extrusion != nullptr ? ocs_of(extrusion->getDirection()) : Affine{};
  }

  void path(std::vector<Point> points, bool closed) {
    Primitive p;
    p.path.points = std::move(points);
    p.path.closed = closed;
    emit(std::move(p));
  }

  // SOLID and TRACE corners run 1, 2, 4, 3 around the outline.
  void quad(const double* x, const double* y, const Affine& t) {
    path(mapped({{x[0], y[0]}, {x[1], y[1]}, {x[3], y[3]}, {x[2], y[2]}}, t), true);
  }

  // The stored text of the record being completed, decoded.
  std::string record_text() const {
    if (completing_.record == nullptr) return {};
    std::string raw;
    for (size_t k : text_value_groups(bytes_, groups_, *completing_.record)) {
      raw += value_of(bytes_, groups_[k]);
    }
    return codec_.decode(raw);
  }

  void emit_text(Text_Shape shape) {
    Primitive p;
    p.kind = Primitive::Kind::text;
    p.text = std::move(shape);
    emit(std::move(p));
  }

  void text(const DL_TextData& d) {
    const double height = d.height > 0 && finite(d.height) ? d.height : 1;
    const double factor = d.xScaleFactor > 0 && finite(d.xScaleFactor) ? d.xScaleFactor : 1;
    Text_Shape shape;
    shape.lines = single_line_text(record_text());
    shape.height = height;
    shape.pitch = height;
    const double natural = text_advance(shape.lines.front()) * height * factor;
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
      if (h == 3 && natural > 0) shape.height = height * length / natural;
      shape.pitch = shape.height;
      place = Affine::rotate(std::atan2(alignment.y - insertion.y, alignment.x - insertion.x))
                  .then(Affine::translate(insertion.x, insertion.y));
    } else {
      shape.width = natural;
      const Point anchor = h == 0 && v == 0 ? insertion : alignment;
      const double dx = h == 1 || h == 4 ? -natural / 2 : h == 2 ? -natural : 0;
      const double dy = h == 4 || v == 2 ? -height / 2 : v == 3 ? -height : 0;
      const double mirror_x = (d.textGenerationFlags & 2) != 0 ? -1 : 1;
      const double mirror_y = (d.textGenerationFlags & 4) != 0 ? -1 : 1;
      place = Affine::translate(dx, dy)
                  .then(Affine::scale(mirror_x, mirror_y))
                  .then(Affine::rotate(finite(d.angle) ? d.angle : 0))
                  .then(Affine::translate(anchor.x, anchor.y));
    }
    shape.to_world = place.then(ocs());
    emit_text(std::move(shape));
  }

  void finish_polyline() {
    if (!polyline_) return;
    Polyline_State state = std::move(*polyline_);
    polyline_.reset();
    if (state.skip || state.vertices.empty()) return;
    std::vector<Point> points;
    const size_t n = state.vertices.size();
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
          const double ux = -(b.at.y - a.at.y) / chord;
          const double uy = (b.at.x - a.at.x) / chord;
          const Point center{(a.at.x + b.at.x) / 2 + ux * offset,
                             (a.at.y + b.at.y) / 2 + uy * offset};
          const double start = std::atan2(a.at.y - center.y, a.at.x - center.x);
          const double end = std::atan2(b.at.y - center.y, b.at.x - center.x);
          std::vector<Point> arc = angle > 0 ? arc_points(center, radius, start, end)
                                             : arc_points(center, radius, end, start);
          if (angle < 0) std::reverse(arc.begin(), arc.end());
          points.insert(points.end(), arc.begin() + (arc.empty() ? 0 : 1), arc.end());
          continue;
        }
      }
      points.push_back(b.at);
    }
    Primitive p;
    p.path.points = mapped(std::move(points), state.ocs);
    p.path.closed = false;
    emit_to(state.target, std::move(p));
  }

  void finish_spline() {
    if (!spline_) return;
    Spline_State state = std::move(*spline_);
    spline_.reset();
    std::vector<Point> points = spline_points(state);
    if (points.size() < 2) return;
    Primitive p;
    p.path.points = std::move(points);
    emit_to(state.target, std::move(p));
  }

  static std::vector<Point> spline_points(const Spline_State& s) {
    const int p = s.degree;
    const size_t n = s.control.size();
    const std::vector<double>& u = s.knots;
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
      const double t = u0 + (u1 - u0) * static_cast<double>(sample) / static_cast<double>(samples);
      size_t span = static_cast<size_t>(p);
      while (span + 1 < n && u[span + 1] <= t) ++span;
      for (size_t j = 0; j <= static_cast<size_t>(p); ++j) {
        const Weighted& c = s.control[j + span - static_cast<size_t>(p)];
        const double w = c.w > 0 && finite(c.w) ? c.w : 1;
        d[j] = {c.x * w, c.y * w, w};
      }
      for (size_t r = 1; r <= static_cast<size_t>(p); ++r) {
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
      if (e.w != 0) points.push_back({e.x / e.w, e.y / e.w});
    }
    return points;
  }

  void finish_leader() {
    if (!leader_) return;
    Leader_State state = std::move(*leader_);
    leader_.reset();
    if (state.points.size() < 2) return;
    Primitive p;
    p.path.points = std::move(state.points);
    emit_to(state.target, std::move(p));
  }

  std::string_view bytes_;
  const std::vector<Group>& groups_;
  const Text_Codec& codec_;
  std::vector<std::vector<Primitive>>* entity_items_;
  std::map<std::string, Block>* blocks_;
  std::map<std::string, Layer>* layers_;
  Target completing_;
  std::optional<Polyline_State> polyline_;
  std::optional<Spline_State> spline_;
  std::optional<Leader_State> leader_;
};

// Expands block references and resolves colours and hidden layers into
// world shapes, within the point budget.
class Resolver {
 public:
  Resolver(const std::map<std::string, Block>& blocks, const std::map<std::string, Layer>& layers)
      : blocks_(blocks), layers_(layers) {}

  Shape shape(const std::vector<Primitive>& items) {
    Shape shape;
    for (const Primitive& p : items) expand(p, Affine{}, k_foreground, "0", 0, &shape);
    return shape;
  }

 private:
  bool hidden(const std::string& layer) const {
    const auto found = layers_.find(layer);
    return found != layers_.end() && found->second.hidden;
  }

  int32_t color(const Primitive& p, const std::string& layer, int32_t inherited) const {
    if (p.rgb >= 0) return p.rgb;
    if (p.color == k_color_by_block) return inherited;
    if (p.color > 0 && p.color < k_color_by_layer) return aci_color(p.color);
    const auto found = layers_.find(layer);
    return aci_color(found != layers_.end() ? found->second.color : k_color_foreground);
  }

  bool spend(size_t points) {
    if (points > budget_) {
      budget_ = 0;
      return false;
    }
    budget_ -= points;
    return true;
  }

  void expand(const Primitive& p, const Affine& t, int32_t inherited_color,
              const std::string& inherited_layer, int depth, Shape* out) {
    // Inside blocks, layer 0 stands for the layer of the reference.
    const std::string& layer = depth > 0 && p.layer == "0" ? inherited_layer : p.layer;
    if (hidden(layer)) return;
    const int32_t rgb = color(p, layer, inherited_color);
    switch (p.kind) {
      case Primitive::Kind::path: {
        if (!spend(p.path.points.size())) return;
        Path path = p.path;
        path.points = mapped(std::move(path.points), t);
        path.color = rgb;
        out->add(std::move(path));
        return;
      }
      case Primitive::Kind::text: {
        if (!spend(4)) return;
        Text_Shape text = p.text;
        text.to_world = text.to_world.then(t);
        text.color = rgb;
        out->add(std::move(text));
        return;
      }
      case Primitive::Kind::insert: {
        if (depth >= k_max_block_depth) return;
        const auto found = blocks_.find(p.insert.block);
        if (found == blocks_.end()) return;
        const Insert_Data& in = p.insert;
        const long columns = std::min(in.columns, k_max_array_instances);
        const long rows = std::min(in.rows, k_max_array_instances / columns);
        for (long row = 0; row < rows; ++row) {
          for (long column = 0; column < columns; ++column) {
            // Every instance costs, so that blocks of nothing but
            // references cannot multiply without end.
            if (!spend(1)) return;
            const Point offset =
                Affine::rotate(in.angle).map({static_cast<double>(column) * in.column_spacing,
                                              static_cast<double>(row) * in.row_spacing});
            const Affine place =
                Affine::translate(-found->second.base.x, -found->second.base.y)
                    .then(Affine::scale(in.sx, in.sy))
                    .then(Affine::rotate(in.angle))
                    .then(Affine::translate(in.at.x + offset.x, in.at.y + offset.y))
                    .then(in.ocs)
                    .then(t);
            for (const Primitive& item : found->second.items) {
              expand(item, place, rgb, layer, depth + 1, out);
            }
          }
        }
        return;
      }
    }
  }

  const std::map<std::string, Block>& blocks_;
  const std::map<std::string, Layer>& layers_;
  size_t budget_ = k_max_points;
};

// Hands records to dxflib: each record's group 0, then the groups dxflib
// needs, as the lines of a DXF file (dxflib reads the values of some
// groups only from its own line reader).
class Forwarder {
 public:
  Forwarder(std::string_view bytes, const std::vector<Group>& groups, DL_Dxf* dxf, Builder* builder)
      : bytes_(bytes), groups_(groups), dxf_(dxf), builder_(builder) {
    // dxflib sets up its parser in in(); an empty stream does only that.
    std::istringstream nothing;
    dxf_->in(nothing, builder_);
    feed(std::string("999\n") + k_dxflib_comment + "\n");
  }

  void record(const Record& r) {
    std::string lines = "0\n" + std::string(r.type) + "\n";
    for (size_t k = r.first + 1; k < r.end; ++k) {
      const int code = groups_[k].code;
      // Comments and extended data are of no use for the shapes.
      if (code < 0 || code >= 999) continue;
      std::string value(trim_blanks(value_of(bytes_, groups_[k])));
      if (value.size() > k_max_forwarded_value) value.resize(k_max_forwarded_value);
      // A NUL would end the value early in dxflib's line buffer anyway.
      value.erase(std::find(value.begin(), value.end(), '\0'), value.end());
      clamp_count(r, code, &value);
      lines += std::to_string(code);
      lines += '\n';
      lines += value;
      lines += '\n';
    }
    feed(lines);
    builder_->completed();
  }

  void end() {
    feed("0\nEOF\n");
    builder_->finish();
  }

 private:
  void feed(const std::string& lines) {
    stream_.clear();
    stream_.str(lines);
    while (dxf_->readDxfGroups(stream_, builder_)) {
    }
  }

  // dxflib allocates what counts of vertices, knots and control points
  // announce; no count may exceed what the record holds.
  void clamp_count(const Record& r, int code, std::string* value) const {
    int counted = 0;
    if (r.type == "LWPOLYLINE" && code == 90) {
      counted = 10;
    } else if (r.type == "SPLINE" && code == 72) {
      counted = 40;
    } else if (r.type == "SPLINE" && code == 73) {
      counted = 10;
    } else if (r.type == "SPLINE" && code == 74) {
      counted = 11;
    } else if (r.type == "LEADER" && code == 76) {
      counted = 10;
    } else {
      return;
    }
    long present = 0;
    for (size_t k = r.first + 1; k < r.end; ++k) present += groups_[k].code == counted;
    char* end = nullptr;
    const long announced = std::strtol(value->c_str(), &end, 10);
    if (end == value->c_str() || announced > present || announced < 0) {
      *value = std::to_string(present);
    }
  }

  std::string_view bytes_;
  const std::vector<Group>& groups_;
  DL_Dxf* dxf_;
  Builder* builder_;
  std::istringstream stream_;
};

std::string header_value(std::string_view bytes, const std::vector<Group>& groups,
                         const std::vector<Record>& records, std::string_view name) {
  for (const Record& r : records) {
    if (r.type != "SECTION" || r.section != "HEADER") continue;
    for (size_t k = r.first + 1; k + 1 < r.end; ++k) {
      if (groups[k].code == 9 && trim_blanks(value_of(bytes, groups[k])) == name) {
        return std::string(trim_blanks(value_of(bytes, groups[k + 1])));
      }
    }
  }
  return {};
}

}  // namespace

Drawing_Model read_drawing(std::string_view bytes, const std::vector<Group>& groups) {
  const std::vector<Record> records = split_records(bytes, groups);
  Drawing_Model model;
  model.version = header_value(bytes, groups, records, "$ACADVER");
  model.code_page = header_value(bytes, groups, records, "$DWGCODEPAGE");
  const Text_Codec codec(model.version, model.code_page);

  std::vector<std::vector<Primitive>> entity_items;
  std::map<std::string, Block> blocks;
  std::map<std::string, Layer> layers;
  Builder builder(bytes, groups, codec, &entity_items, &blocks, &layers);
  DL_Dxf dxf;
  Forwarder forwarder(bytes, groups, &dxf, &builder);

  std::string block;  // the BLOCK being defined
  Target owner;       // the entity that VERTEX, SEQEND and ATTRIB belong to
  size_t ordinal = 0;
  for (const Record& r : records) {
    Target target;
    target.record = &r;
    if (r.section == "TABLES") {
      if (r.type != "LAYER") continue;
      target.kind = Target_Kind::layer;
    } else if (r.section == "BLOCKS") {
      if (r.type == "BLOCK") {
        block = std::string(trim_blanks(record_value(bytes, groups, r, 2).value_or("")));
        blocks[block].base = {record_real(bytes, groups, r, 10, 0),
                              record_real(bytes, groups, r, 20, 0)};
        continue;
      }
      if (r.type == "ENDBLK") {
        block.clear();
        continue;
      }
      if (block.empty()) continue;
      target.kind = Target_Kind::block;
      target.block = block;
    } else if (r.section == "ENTITIES") {
      if (r.type == "SECTION" || r.type == "ENDSEC") continue;
      if (is_sub_record(r.type)) {
        target.kind = owner.kind;
        target.entity = owner.entity;
      } else {
        const size_t this_ordinal = ordinal++;
        owner = Target{};
        // Paper-space entities are not in the model space that picks see.
        if (record_int(bytes, groups, r, 67, 0) == 1) continue;
        Entity entity;
        entity.type = std::string(r.type);
        entity.object_name = object_name(bytes, groups, r);
        entity.handle = std::string(trim_blanks(record_value(bytes, groups, r, 5).value_or("")));
        entity.layer = std::string(trim_blanks(record_value(bytes, groups, r, 8).value_or("0")));
        entity.ordinal = this_ordinal;
        entity.text = r.type == "TEXT" || r.type == "MTEXT";
        if (entity.text) {
          std::string raw;
          for (size_t k : text_value_groups(bytes, groups, r)) raw += value_of(bytes, groups[k]);
          entity.text_string = codec.decode(raw);
        }
        target.kind = Target_Kind::entity;
        target.entity = model.entities.size();
        model.entities.push_back(std::move(entity));
        entity_items.emplace_back();
        owner = target;
      }
    } else {
      continue;
    }

    if (target.kind == Target_Kind::none) continue;
    if (r.type == "DIMENSION" && target.kind != Target_Kind::layer) {
      // A dimension is drawn by its anonymous block, in world coordinates.
      Primitive p;
      p.kind = Primitive::Kind::insert;
      p.insert.block = std::string(trim_blanks(record_value(bytes, groups, r, 2).value_or("")));
      builder.emit_to(target, std::move(p));
      continue;
    }
    if (target.kind == Target_Kind::layer || parsed_by_dxflib(r.type)) {
      forwarder.record(r);
      builder.completing(target);
    }
  }
  forwarder.end();

  Resolver resolver(blocks, layers);
  for (size_t k = 0; k < model.entities.size(); ++k) {
    Entity& entity = model.entities[k];
    const auto layer = layers.find(entity.layer);
    if (layer != layers.end() && layer->second.hidden) continue;
    entity.shape = resolver.shape(entity_items[k]);
    model.extents.add(entity.shape.box);
  }
  return model;
}

}  // namespace qz::pilko::dxf
