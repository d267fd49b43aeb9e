/*
 * Tests scan_groups, which splits DXF text into groups of a code line and a value line, and its
 * status for each kind of input. A not_dxf result carries the line of the first bad code, counted
 * from 1. The tests also check that group offsets, read through value_of, tile the input with no
 * gaps. Any status but ok comes with no groups.
 */
#include "pilko/dxf/dxf_groups.h"

#include <gtest/gtest.h>

#include <string>

namespace qz::pilko::dxf {
namespace {

TEST(Dxf_Groups, StatusOfEachKindOfInput) {
  static const struct {
    const char* name;
    std::string bytes;
    Scan_Status status;
    size_t line;  // for not_dxf
  } k_cases[] = {
      {"smallest", "0\nSECTION\n0\nEOF\n", Scan_Status::ok, 0},
      {"crlf and blanks", "  0\r\nSECTION\r\n  0\r\nEOF\r\n", Scan_Status::ok, 0},
      {"comment first", "999\nmade by hand\n0\nSECTION\n0\nEOF\n", Scan_Status::ok, 0},
      {"byte-order mark",
       "\xEF\xBB\xBF"
       "0\nSECTION\n0\nEOF\n",
       Scan_Status::ok, 0},
      {"no final line break", "0\nSECTION\n0\nEOF", Scan_Status::ok, 0},
      {"bytes after EOF", "0\nSECTION\n0\nEOF\n\x1a junk", Scan_Status::ok, 0},
      {"empty", "", Scan_Status::empty, 0},
      {"blank lines", " \n\r\n", Scan_Status::empty, 0},
      {"binary", std::string("AutoCAD Binary DXF\r\n\x1a\0", 22), Scan_Status::binary, 0},
      {"dwg", "AC1015\0\0\0", Scan_Status::dwg, 0},
      {"prose", "Dear user,\nhello\n", Scan_Status::not_dxf, 1},
      {"no section first", "0\nLINE\n0\nEOF\n", Scan_Status::not_dxf, 1},
      {"bad code later", "0\nSECTION\n2\nENTITIES\nten\n1.0\n0\nEOF\n", Scan_Status::not_dxf, 5},
      {"code too long", "0\nSECTION\n1234567\nx\n0\nEOF\n", Scan_Status::not_dxf, 3},
      {"no EOF", "0\nSECTION\n2\nENTITIES\n0\nENDSEC\n", Scan_Status::truncated, 0},
      {"ends after a code", "0\nSECTION\n2\n", Scan_Status::truncated, 0},
      {"ends inside a code", "0\nSECTION\n2", Scan_Status::truncated, 0},
  };
  for (const auto& c : k_cases) {
    const Scan_Result r = scan_groups(c.bytes);
    EXPECT_EQ(r.status, c.status) << c.name;
    if (c.status == Scan_Status::not_dxf) {
      EXPECT_EQ(r.line, c.line) << c.name;
    }
    if (c.status != Scan_Status::ok) {
      EXPECT_TRUE(r.groups.empty()) << c.name;
    }
  }
}

// Each group's code_begin equals the previous group's end, and the last end is the input size. So
// leading blanks, CR LF pairs and a lone CR all belong to some group. The lone CR ends the "-5"
// code line, and the value keeps its trailing space as "x ".
TEST(Dxf_Groups, OffsetsCoverEveryByteOfEachGroup) {
  // Mixed line ends, blanks around codes, an empty value and a lone CR.
  const std::string bytes = "  0\r\nSECTION\r\n  2\nENTITIES\n 1\n\n-5\rx \n  0\nEOF\n";
  const Scan_Result r = scan_groups(bytes);
  ASSERT_EQ(r.status, Scan_Status::ok);
  ASSERT_EQ(r.groups.size(), 5u);
  static const struct {
    int code;
    const char* value;
  } k_want[] = {{0, "SECTION"}, {2, "ENTITIES"}, {1, ""}, {-5, "x "}, {0, "EOF"}};
  size_t at = 0;
  for (size_t k = 0; k < r.groups.size(); ++k) {
    const Group& g = r.groups[k];
    EXPECT_EQ(g.code, k_want[k].code) << k;
    EXPECT_EQ(value_of(bytes, g), k_want[k].value) << k;
    EXPECT_EQ(g.code_begin, at) << k;  // groups follow each other without gaps
    at = g.end;
  }
  EXPECT_EQ(at, bytes.size());
}

}  // namespace
}  // namespace qz::pilko::dxf
