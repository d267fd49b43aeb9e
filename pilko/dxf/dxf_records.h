// Records of a scanned DXF file: each starts at a group with code 0 and runs
// to the next one, inside the section named by the last "0/SECTION".
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "pilko/dxf/dxf_groups.h"

namespace qz::pilko::dxf {

struct Record {
  size_t first = 0;          // index of its group 0 in the file's groups
  size_t end = 0;            // one past its last group
  std::string_view type;     // "TEXT", "SECTION", ... (blanks trimmed)
  std::string_view section;  // "ENTITIES", "BLOCKS", ...; "" outside sections
};

// `bytes` and `groups` (from scan_groups) must outlive the records.
std::vector<Record> split_records(std::string_view bytes, const std::vector<Group>& groups);

// The first value with `code` in the record, as written; nullopt when
// there is none. Extended data (codes 1000 and up) is not searched.
std::optional<std::string_view> record_value(std::string_view bytes,
                                             const std::vector<Group>& groups, const Record& record,
                                             int code);
// The same, read as a number; `fallback` when missing or not a number.
double record_real(std::string_view bytes, const std::vector<Group>& groups, const Record& record,
                   int code, double fallback);
long record_int(std::string_view bytes, const std::vector<Group>& groups, const Record& record,
                int code, long fallback);

// The groups that hold a text entity's content, in file order: group 1 of
// TEXT; groups 3 (the first 250-byte chunks) and 1 (the rest) of MTEXT.
// Groups inside "102/{...}" brackets, after an embedded object (101) or in
// extended data are not text.
std::vector<size_t> text_value_groups(std::string_view bytes, const std::vector<Group>& groups,
                                      const Record& record);

}  // namespace qz::pilko::dxf
