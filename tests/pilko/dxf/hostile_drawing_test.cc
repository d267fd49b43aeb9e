// Drawings built to exhaust memory or time: each limit of the reader
// (block depth, array instances, the point budget, counts that claim more
// than their record holds, values longer than dxflib's line) holds, and the
// rest of the drawing is still read.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pilko/dxf/block_resolver.h"
#include "pilko/dxf/dxf_groups.h"
#include "pilko/dxf/dxf_reader.h"
#include "pilko/dxf/dxflib_feed.h"

namespace qz::pilko::dxf {
namespace {

// One group: the code line, then the value line, each ended by LF.
std::string group(int code, const std::string& value) {
  return std::to_string(code) + "\n" + value + "\n";
}

std::string line_entity() {
  return group(0, "LINE") + group(8, "0") + group(10, "0") + group(20, "0") + group(11, "1") +
         group(21, "1");
}

// Codes 70 and 71 carry the column and row counts and 44 and 45 the spacing of 1; the defaults
// give a single instance.
std::string insert(const std::string& block, const char* columns = "1", const char* rows = "1") {
  return group(0, "INSERT") + group(8, "0") + group(2, block) + group(10, "0") + group(20, "0") +
         group(70, columns) + group(71, rows) + group(44, "1") + group(45, "1");
}

std::string block(const std::string& name, const std::string& items) {
  return group(0, "BLOCK") + group(8, "0") + group(2, name) + group(70, "0") + group(10, "0") +
         group(20, "0") + items + group(0, "ENDBLK");
}

// Both sections are always written; the BLOCKS section may be empty.
std::string drawing(const std::string& blocks, const std::string& entities) {
  return group(0, "SECTION") + group(2, "BLOCKS") + blocks + group(0, "ENDSEC") +
         group(0, "SECTION") + group(2, "ENTITIES") + entities + group(0, "ENDSEC") +
         group(0, "EOF");
}

// EXPECT rather than ASSERT: a failed scan is reported, and reading goes on with the empty group
// list it returns.
Drawing_Model read(const std::string& bytes) {
  const Scan_Result scan = scan_groups(bytes);
  EXPECT_EQ(scan.status, Scan_Status::ok);
  return read_drawing(bytes, scan.groups);
}

size_t points_of(const Shape& shape) {
  size_t points = 0;
  for (const Path& path : shape.paths) points += path.points.size();
  return points;
}

// A chain in which each block Bk holds a line and inserts B(k+1), except the last, which holds
// only its line. For levels 3: B0 holds a line and inserts B1, B1 holds a line and inserts B2, and
// B2 holds a line.
std::string nested_blocks(int levels) {
  std::string blocks;
  for (int k = 0; k < levels; ++k) {
    const std::string next = k + 1 < levels ? insert("B" + std::to_string(k + 1)) : "";
    blocks += block("B" + std::to_string(k), line_entity() + next);
  }
  return blocks;
}

// Each block level adds one two-point line, so any chain of at least k_max_block_depth levels
// yields that many paths and twice as many points. This holds for a block that inserts itself, for
// 20 levels, and for exactly the limit. Each array instance of a POINT adds one one-point path, so
// a billion columns or rows stop at k_max_array_instances. A polyline, spline or leader gets only
// the vertices actually present, whatever its count group claims, including a negative or a
// non-numeric count.
TEST(Hostile_Drawing, EachLimitHoldsAndTheEntityIsStillRead) {
  const char* k_huge = "1000000000";
  const std::string k_long(5000, 'A');
  const struct {
    const char* name;
    std::string bytes;
    size_t want_paths;  // of the first entity
    size_t want_points;
  } k_cases[] = {
      // Lines of the levels 1 to k_max_block_depth.
      {"block inserting itself",
       drawing(block("SELF", line_entity() + insert("SELF")), insert("SELF")),
       size_t{k_max_block_depth}, 2 * size_t{k_max_block_depth}},
      {"blocks nested deeper than the limit", drawing(nested_blocks(20), insert("B0")),
       size_t{k_max_block_depth}, 2 * size_t{k_max_block_depth}},
      {"blocks nested to the limit", drawing(nested_blocks(k_max_block_depth), insert("B0")),
       size_t{k_max_block_depth}, 2 * size_t{k_max_block_depth}},
      {"array of a billion columns and rows",
       drawing(block("P", group(0, "POINT") + group(10, "0") + group(20, "0")),
               insert("P", k_huge, k_huge)),
       size_t{k_max_array_instances}, size_t{k_max_array_instances}},
      {"array of a billion rows",
       drawing(block("P", group(0, "POINT") + group(10, "0") + group(20, "0")),
               insert("P", "1", k_huge)),
       size_t{k_max_array_instances}, size_t{k_max_array_instances}},
      {"polyline announcing more vertices than it holds",
       drawing("", group(0, "LWPOLYLINE") + group(90, k_huge) + group(70, "0") + group(10, "0") +
                       group(20, "0") + group(10, "1") + group(20, "0") + group(10, "1") +
                       group(20, "1")),
       1, 3},
      {"polyline announcing a negative count",
       drawing("", group(0, "LWPOLYLINE") + group(90, "-5") + group(70, "0") + group(10, "0") +
                       group(20, "0") + group(10, "1") + group(20, "0")),
       1, 2},
      {"polyline announcing no number",
       drawing("", group(0, "LWPOLYLINE") + group(90, "many") + group(70, "0") + group(10, "0") +
                       group(20, "0") + group(10, "1") + group(20, "0")),
       1, 2},
      // No knots: drawn as its control polygon.
      {"spline announcing more knots and points than it holds",
       drawing("", group(0, "SPLINE") + group(70, "8") + group(71, "1") + group(72, k_huge) +
                       group(73, k_huge) + group(74, k_huge) + group(10, "0") + group(20, "0") +
                       group(30, "0") + group(10, "2") + group(20, "1") + group(30, "0")),
       1, 2},
      {"leader announcing more vertices than it holds",
       drawing("", group(0, "LEADER") + group(76, k_huge) + group(10, "0") + group(20, "0") +
                       group(30, "0") + group(10, "3") + group(20, "4") + group(30, "0")),
       1, 2},
      // The layer name is read from the file; dxflib must still see the
      // vertices after it.
      {"value longer than dxflib's line",
       drawing("", group(0, "LWPOLYLINE") + group(8, k_long) + group(90, "2") + group(70, "0") +
                       group(10, "0") + group(20, "0") + group(10, "1") + group(20, "0")),
       1, 2},
  };
  // Makes sure the long layer name really exceeds the forwarding limit, so the last case tests it.
  EXPECT_GT(k_long.size(), k_max_forwarded_value);
  for (const auto& c : k_cases) {
    const Drawing_Model model = read(c.bytes);
    ASSERT_FALSE(model.entities.empty()) << c.name;
    const Shape& shape = model.entities[0].shape;
    EXPECT_EQ(shape.paths.size(), c.want_paths) << c.name;
    EXPECT_EQ(points_of(shape), c.want_points) << c.name;
  }
}

// 100 by 100 instances of ARRAY, each holding 100 by 100 CIRCLE instances. The budget is shared by
// the whole drawing, so the LINE after the insert gets nothing.
TEST(Hostile_Drawing, PointBudgetEndsArraysOfArraysAndHoldsForTheWholeDrawing) {
  // 10,000 instances of 10,000 circles each would be 10^8 circles: the
  // budget ends them long before, and the entity after them is left empty.
  const std::string bytes = drawing(
      block("CIRCLE", group(0, "CIRCLE") + group(10, "0") + group(20, "0") + group(40, "1")) +
          block("ARRAY", insert("CIRCLE", "100", "100")),
      insert("ARRAY", "100", "100") + line_entity());
  const Drawing_Model model = read(bytes);
  ASSERT_EQ(model.entities.size(), 2u);
  const size_t points = points_of(model.entities[0].shape);
  EXPECT_LE(points, k_max_points);
  // Instances cost one point each; the circles take all but those.
  EXPECT_GT(points, k_max_points / 10 * 9);
  EXPECT_TRUE(model.entities[1].shape.empty());
}

}  // namespace
}  // namespace qz::pilko::dxf
