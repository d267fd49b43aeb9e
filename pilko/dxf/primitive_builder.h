// Collects what dxflib parses into primitives of the entity, block or
// layer that the record being completed belongs to.
//
// dxflib completes a record when the next group 0 arrives, so every
// callback made while that group is handed over is about the record
// handed over before it: the one last named by completing().
#pragma once

#include <dl_creationadapter.h>

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pilko/dxf/dxf_groups.h"
#include "pilko/dxf/dxf_records.h"
#include "pilko/dxf/geometry.h"
#include "pilko/dxf/primitive.h"

namespace qz::pilko::dxf {

class Text_Codec;

enum class Target_Kind { none, entity, block, layer };

// Where the primitives of a record go: entity `entity` (an index into the
// builder's entity items), block `block`, or the layer table.
struct Target {
  Target_Kind kind = Target_Kind::none;
  size_t entity = 0;
  std::string block;
  const Record* record = nullptr;  // its layer, colour and text are read here
};

// Everything given must outlive the builder; it appends to the three
// collections and never removes from them.
class Primitive_Builder : public DL_CreationAdapter {
 public:
  Primitive_Builder(std::string_view bytes, const std::vector<Group>& groups,
                    const Text_Codec& codec, std::vector<std::vector<Primitive>>* entity_items,
                    std::map<std::string, Block>* blocks, std::map<std::string, Layer>* layers);

  // The record dxflib completes next.
  void completing(const Target& target) { completing_ = target; }
  // After each completion: ends the shapes that dxflib ends without telling.
  void completed();
  // After the last record: ends every shape still open.
  void finish();

  // Adds `p` with the layer and colour of the record being completed, or
  // of `target`'s record.
  void emit(Primitive p);
  void emit_to(const Target& target, Primitive p);

  void addLayer(const DL_LayerData& data) override;
  void addPoint(const DL_PointData& d) override;
  void addLine(const DL_LineData& d) override;
  void addCircle(const DL_CircleData& d) override;
  void addArc(const DL_ArcData& d) override;
  void addEllipse(const DL_EllipseData& d) override;
  void addPolyline(const DL_PolylineData& d) override;
  void addVertex(const DL_VertexData& d) override;
  void endEntity() override;
  void endSequence() override;
  void addSpline(const DL_SplineData& d) override;
  void addControlPoint(const DL_ControlPointData& d) override;
  void addFitPoint(const DL_FitPointData& d) override;
  void addKnot(const DL_KnotData& d) override;
  void addLeader(const DL_LeaderData&) override;
  void addLeaderVertex(const DL_LeaderVertexData& d) override;
  void addSolid(const DL_SolidData& d) override;
  void addTrace(const DL_TraceData& d) override;
  void add3dFace(const DL_3dFaceData& d) override;
  void addText(const DL_TextData& d) override;
  void addAttribute(const DL_AttributeData& d) override;
  void addMText(const DL_MTextData& d) override;
  void addInsert(const DL_InsertData& d) override;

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

  Affine ocs();
  void path(std::vector<Point> points, bool closed);
  void quad(const double* x, const double* y, const Affine& t);
  std::string record_text() const;
  void emit_text(Text_Shape shape);
  void text(const DL_TextData& d);
  void finish_polyline();
  void finish_spline();
  static std::vector<Point> spline_points(const Spline_State& s);
  void finish_leader();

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

}  // namespace qz::pilko::dxf
