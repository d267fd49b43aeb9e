// Hands records to dxflib: each record's group 0, then the groups dxflib
// needs, as the lines of a DXF file (dxflib reads the values of some
// groups only from its own line reader). What is handed over is capped so
// that a hostile file cannot make dxflib read past a line or allocate for
// counts its record does not hold.
#pragma once

#include <dl_dxf.h>

#include <cstddef>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "pilko/dxf/dxf_groups.h"
#include "pilko/dxf/dxf_records.h"
#include "pilko/dxf/primitive_builder.h"

namespace qz::pilko::dxf {

// dxflib reads at most this many bytes of a line; values handed to it are
// cut to the same length. Texts are taken from the file itself.
inline constexpr size_t k_max_forwarded_value = DL_DXF_MAXLINE - 1;

// `bytes`, `groups`, `dxf` and `builder` must outlive the feed; dxflib
// calls `builder` while record() and end() run.
class Dxflib_Feed {
 public:
  Dxflib_Feed(std::string_view bytes, const std::vector<Group>& groups, DL_Dxf* dxf,
              Primitive_Builder* builder);

  // Hands over `r`; dxflib completes the record handed over before it.
  void record(const Record& r);
  // Completes the last record and every shape still open.
  void end();

 private:
  void feed(const std::string& lines);
  void clamp_count(const Record& r, int code, std::string* value) const;

  std::string_view bytes_;
  const std::vector<Group>& groups_;
  DL_Dxf* dxf_;
  Primitive_Builder* builder_;
  std::istringstream stream_;
};

}  // namespace qz::pilko::dxf
