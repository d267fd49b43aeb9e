// Expands block references and resolves colours and hidden layers into
// world shapes, within limits against drawings built to exhaust memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "pilko/dxf/geometry.h"
#include "pilko/dxf/primitive.h"

namespace qz::pilko::dxf {

// Blocks deeper than this are not drawn: a block that inserts itself ends
// here instead of recursing without end.
inline constexpr int k_max_block_depth = 16;
// At most this many instances of one array insert (columns times rows).
inline constexpr long k_max_array_instances = 10000;
// The points of all shapes of a drawing together; every block instance
// costs one and every text four, so that references to blocks of nothing
// cannot multiply without end either. About 64 MB of points.
inline constexpr size_t k_max_points = 4'000'000;

// `blocks` and `layers` must outlive the resolver. The budget is shared by
// every shape() call: once spent, further shapes stay empty or partial.
class Block_Resolver {
 public:
  Block_Resolver(const std::map<std::string, Block>& blocks,
                 const std::map<std::string, Layer>& layers)
      : blocks_(blocks), layers_(layers) {}

  // The world shape of one entity's primitives.
  Shape shape(const std::vector<Primitive>& items);

 private:
  bool hidden(const std::string& layer) const;
  int32_t color(const Primitive& p, const std::string& layer, int32_t inherited) const;
  bool spend(size_t points);
  void expand(const Primitive& p, const Affine& t, int32_t inherited_color,
              const std::string& inherited_layer, int depth, Shape* out);

  const std::map<std::string, Block>& blocks_;
  const std::map<std::string, Layer>& layers_;
  size_t budget_ = k_max_points;
};

}  // namespace qz::pilko::dxf
