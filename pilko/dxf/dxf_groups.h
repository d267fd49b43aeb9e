// The group structure of an ASCII DXF file: a sequence of line pairs, a
// group code and its value, kept as byte offsets into the file so that a
// writer can replace one value and leave every other byte as it was.
//
//   "  0\r\n"  "TEXT\r\n"  "  5\r\n"  "2F\r\n"  ...  "  0\n"  "EOF\n"
//    ^code_begin ^value_begin  ^value_end
//                                  ^end (next group's code_begin)
//
// Records start at a group with code 0 ("0/TEXT"); sections are records
// "0/SECTION" whose group 2 names them and end at "0/ENDSEC".
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace qz::pilko::dxf {

struct Group {
  int code = 0;
  size_t code_begin = 0;   // first byte of the code line
  size_t value_begin = 0;  // first byte of the value line
  size_t value_end = 0;    // end of the value, before its line break
  size_t end = 0;          // first byte after the value line's line break
};

enum class Scan_Status {
  ok,
  empty,      // no bytes
  binary,     // a binary DXF file
  dwg,        // a DWG drawing
  not_dxf,    // not group pairs, or not starting with a section
  truncated,  // ends inside a group or before "0/EOF"
  too_large,  // beyond k_max_file_size
};

struct Scan_Result {
  Scan_Status status = Scan_Status::ok;
  // Every group up to and including "0/EOF" (when status is ok).
  std::vector<Group> groups;
  // For not_dxf: the 1-based line where the problem was found.
  size_t line = 0;
};

// Files this size or larger are not read.
inline constexpr size_t k_max_file_size = size_t{512} << 20;

// Splits `bytes` into groups. Lines end with LF, CR LF or a lone CR. A
// UTF-8 byte-order mark before the first group is passed over. Bytes after
// "0/EOF" are ignored.
Scan_Result scan_groups(std::string_view bytes);

// The value of `group` exactly as written (without its line break).
inline std::string_view value_of(std::string_view bytes, const Group& group) {
  return bytes.substr(group.value_begin, group.value_end - group.value_begin);
}

// `text` without leading and trailing blanks and tabs.
std::string_view trim_blanks(std::string_view text);

}  // namespace qz::pilko::dxf
