/*
 * Flattens DXF primitives into one Shape of paths and texts in world coordinates, expanding block
 * references recursively. shape() starts each top-level primitive with the identity transform, the
 * foreground color and layer "0". expand then drops hidden layers, resolves the color, and either
 * adds a mapped path or text or recurses into the referenced block with the composed placement. A
 * point budget kept in the resolver, debited by spend and never reset by shape, and a nesting
 * limit bound the work.
 */
#include "pilko/dxf/block_resolver.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace qz::pilko::dxf {
namespace {

int32_t aci_color(int aci) {
  static const int32_t k_basic[] = {0xFF0000, 0xFFFF00,     0x00FF00, 0x00FFFF, 0x0000FF,
                                    0xFF00FF, k_foreground, 0x808080, 0xC0C0C0};
  static const int32_t k_grays[] = {0x333333, 0x505050, 0x696969, 0x828282, 0xBEBEBE, 0xFFFFFF};
  // Indices 1 to 9 and 250 to 255 come from the tables; anything else outside 10 to 249 falls back
  // to the foreground.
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
  // h runs from 0 to 5.75 in steps of 0.25, so the switch below sees sextants 0 to 5. Example aci
  // 23: hue 1, shade 3, v 0.8, s 0.5, h 0.25, c 0.4, x 0.1, m 0.4, giving bytes 204, 128, 102.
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

}  // namespace

Shape Block_Resolver::shape(const std::vector<Primitive>& items) {
  Shape shape;
  for (const Primitive& p : items) expand(p, Affine{}, k_foreground, "0", 0, &shape);
  return shape;
}

bool Block_Resolver::hidden(const std::string& layer) const {
  const auto found = layers_.find(layer);
  return found != layers_.end() && found->second.hidden;
}

int32_t Block_Resolver::color(const Primitive& p, const std::string& layer,
                              int32_t inherited) const {
  // Order of precedence: explicit true color, then the color inherited from the reference for
  // by-block, then the item's own index, then its layer's color, or the foreground when the layer
  // is unknown.
  if (p.rgb >= 0) return p.rgb;
  if (p.color == k_color_by_block) return inherited;
  if (p.color > 0 && p.color < k_color_by_layer) return aci_color(p.color);
  const auto found = layers_.find(layer);
  return aci_color(found != layers_.end() ? found->second.color : k_color_foreground);
}

bool Block_Resolver::spend(size_t points) {
  // An overdraw empties the budget, so every later spend of one point or more fails too.
  if (points > budget_) {
    budget_ = 0;
    return false;
  }
  budget_ -= points;
  return true;
}

void Block_Resolver::expand(const Primitive& p, const Affine& t, int32_t inherited_color,
                            const std::string& inherited_layer, int depth, Shape* out) {
  // Inside blocks, layer 0 stands for the layer of the reference.
  const std::string& layer = depth > 0 && p.layer == "0" ? inherited_layer : p.layer;
  // A layer missing from layers_ counts as visible.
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
      // A text costs a fixed four points, whatever its length.
      if (!spend(4)) return;
      Text_Shape text = p.text;
      text.to_world = text.to_world.then(t);
      text.color = rgb;
      out->add(std::move(text));
      return;
    }
    case Primitive::Kind::insert: {
      // Stops reference cycles and deep nesting; a reference to an unknown block adds nothing.
      if (depth >= k_max_block_depth) return;
      const auto found = blocks_.find(p.insert.block);
      if (found == blocks_.end()) return;
      const Insert_Data& in = p.insert;
      const long columns = std::min(in.columns, k_max_array_instances);
      // Keeps the number of array instances, rows times columns, within k_max_array_instances.
      const long rows = std::min(in.rows, k_max_array_instances / columns);
      for (long row = 0; row < rows; ++row) {
        for (long column = 0; column < columns; ++column) {
          // Every instance costs, so that blocks of nothing but
          // references cannot multiply without end.
          if (!spend(1)) return;
          // The array offset is rotated with the reference, so rows and columns follow its angle.
          const Point offset =
              Affine::rotate(in.angle).map({static_cast<double>(column) * in.column_spacing,
                                            static_cast<double>(row) * in.row_spacing});
          // The block base goes to the origin, then scale, rotation, move to the insertion point,
          // the reference's own coordinate system and finally the parent transform.
          const Affine place = Affine::translate(-found->second.base.x, -found->second.base.y)
                                   .then(Affine::scale(in.sx, in.sy))
                                   .then(Affine::rotate(in.angle))
                                   .then(Affine::translate(in.at.x + offset.x, in.at.y + offset.y))
                                   .then(in.ocs)
                                   .then(t);
          for (const Primitive& item : found->second.items) {
            // Items inherit this reference's resolved color and layer for by-block color and layer
            // 0.
            expand(item, place, rgb, layer, depth + 1, out);
          }
        }
      }
      return;
    }
  }
}

}  // namespace qz::pilko::dxf
