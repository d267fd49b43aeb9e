/*
 * Builds the model-space drawing from scanned groups in one pass over its records. The header's
 * $ACADVER and $DWGCODEPAGE choose the Text_Codec used for entity text. Each LAYER record, each
 * record inside a named BLOCK and each ENTITIES record becomes a Target, and geometry records go
 * through Dxflib_Feed to dxflib, which calls the Primitive_Builder that fills entity_items, blocks
 * and layers. feed.end() must run after the loop so the last record and any open shapes are
 * completed before Block_Resolver turns each shown entity's primitives into its shape and the
 * extents grow by it.
 */
#include "pilko/dxf/dxf_reader.h"

#include <dl_dxf.h>

#include <map>
#include <utility>

#include "pilko/dxf/block_resolver.h"
#include "pilko/dxf/dxf_records.h"
#include "pilko/dxf/dxflib_feed.h"
#include "pilko/dxf/primitive.h"
#include "pilko/dxf/primitive_builder.h"
#include "pilko/dxf/text_codec.h"

namespace qz::pilko::dxf {
namespace {

// Maps a record's type to its AutoCAD class name. POLYLINE, INSERT and DIMENSION also depend on
// their flags, and types not listed fall back to their subclass markers.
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
    // The bits are tested in this order, so flags 24 (8 and 16 both set) gives AcDb3dPolyline.
    const long flags = record_int(bytes, groups, r, 70, 0);
    if (flags & 8) return "AcDb3dPolyline";
    if (flags & 16) return "AcDbPolygonMesh";
    if (flags & 64) return "AcDbPolyFaceMesh";
    return "AcDb2dPolyline";
  }
  if (r.type == "INSERT") {
    // A column count (70) or row count (71) above 1 marks a multiple insert, and either one
    // missing counts as 1.
    return record_int(bytes, groups, r, 70, 1) > 1 || record_int(bytes, groups, r, 71, 1) > 1
               ? "AcDbMInsertBlock"
               : "AcDbBlockReference";
  }
  if (r.type == "DIMENSION") {
    static const char* const k_dimensions[] = {
        "AcDbRotatedDimension",   "AcDbAlignedDimension", "AcDb2LineAngularDimension",
        "AcDbDiametricDimension", "AcDbRadialDimension",  "AcDb3PointAngularDimension",
        "AcDbOrdinateDimension"};
    // The low three bits pick the kind: flags 33 gives 1, which is AcDbAlignedDimension. The value
    // 7 has no entry and falls through to the subclass scan.
    const long type = record_int(bytes, groups, r, 70, 0) & 7;
    if (type < 7) return k_dimensions[type];
  }
  // Other entities keep the class their record names last.
  std::string name;
  // The last 100 group before extended data wins. With no 100 group, or only AcDbEntity, the
  // record's type is used.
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

// These records follow the entity they belong to and take its target instead of starting an entity
// of their own.
bool is_sub_record(std::string_view type) {
  return type == "VERTEX" || type == "SEQEND" || type == "ATTRIB";
}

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
  // The codec is built before the loop because entity text is decoded as the records are read.
  const Text_Codec codec(model.version, model.code_page);

  std::vector<std::vector<Primitive>> entity_items;
  std::map<std::string, Block> blocks;
  std::map<std::string, Layer> layers;
  Primitive_Builder builder(bytes, groups, codec, &entity_items, &blocks, &layers);
  DL_Dxf dxf;
  Dxflib_Feed feed(bytes, groups, &dxf, &builder);

  // The name is empty outside a BLOCK ... ENDBLK pair, and block records found then are skipped.
  std::string block;  // the BLOCK being defined
  Target owner;       // the entity that VERTEX, SEQEND and ATTRIB belong to
  // Every ENTITIES entity is counted, paper-space ones too. With model, paper, model in that
  // order, the model-space entities get ordinals 0 and 2.
  size_t ordinal = 0;
  for (const Record& r : records) {
    Target target;
    target.record = &r;
    if (r.section == "TABLES") {
      // Of the tables, only LAYER records go on, and they are always fed to dxflib below.
      if (r.type != "LAYER") continue;
      target.kind = Target_Kind::layer;
    } else if (r.section == "BLOCKS") {
      if (r.type == "BLOCK") {
        block = std::string(trim_blanks(record_value(bytes, groups, r, 2).value_or("")));
        // A missing base point is taken as 0,0. A block without group 2 gets the name "", and its
        // contents are skipped like records outside any block.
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
        // The owner is reset before the paper-space check, so sub-records after a paper-space
        // entity are not attached to the model-space entity before it.
        owner = Target{};
        // Paper-space entities are not in the model space that picks see.
        if (record_int(bytes, groups, r, 67, 0) == 1) continue;
        Entity entity;
        entity.type = std::string(r.type);
        entity.object_name = object_name(bytes, groups, r);
        entity.handle = std::string(trim_blanks(record_value(bytes, groups, r, 5).value_or("")));
        // An entity without group 8 is on layer 0.
        entity.layer = std::string(trim_blanks(record_value(bytes, groups, r, 8).value_or("0")));
        entity.ordinal = this_ordinal;
        entity.text = r.type == "TEXT" || r.type == "MTEXT";
        if (entity.text) {
          std::string raw;
          // MTEXT chunks are joined in file order before decoding, so decode sees the whole string
          // at once.
          for (size_t k : text_value_groups(bytes, groups, r)) raw += value_of(bytes, groups[k]);
          entity.text_string = codec.decode(raw);
        }
        target.kind = Target_Kind::entity;
        // entities and entity_items grow together, so entity_items[k] holds the primitives of
        // entities[k].
        target.entity = model.entities.size();
        model.entities.push_back(std::move(entity));
        entity_items.emplace_back();
        owner = target;
      }
    } else {
      // Records in any other section, or outside all sections, are skipped.
      continue;
    }

    if (target.kind == Target_Kind::none) continue;
    // Dimensions bypass dxflib, and the primitive emitted is an insert of the block named by group
    // 2.
    if (r.type == "DIMENSION" && target.kind != Target_Kind::layer) {
      // A dimension is drawn by its anonymous block, in world coordinates.
      Primitive p;
      p.kind = Primitive::Kind::insert;
      p.insert.block = std::string(trim_blanks(record_value(bytes, groups, r, 2).value_or("")));
      builder.emit_to(target, std::move(p));
      continue;
    }
    // Layers always go to dxflib, and other targets go only for the types in parsed_by_dxflib.
    // completing is called after the record has been handed over.
    if (target.kind == Target_Kind::layer || parsed_by_dxflib(r.type)) {
      feed.record(r);
      builder.completing(target);
    }
  }
  feed.end();

  Block_Resolver resolver(blocks, layers);
  for (size_t k = 0; k < model.entities.size(); ++k) {
    Entity& entity = model.entities[k];
    const auto layer = layers.find(entity.layer);
    // Entities on hidden layers keep an empty shape and add nothing to the extents. An entity
    // whose layer has no LAYER record is shown.
    if (layer != layers.end() && layer->second.hidden) continue;
    entity.shape = resolver.shape(entity_items[k]);
    model.extents.add(entity.shape.box);
  }
  return model;
}

}  // namespace qz::pilko::dxf
