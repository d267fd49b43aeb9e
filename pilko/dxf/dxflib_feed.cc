#include "pilko/dxf/dxflib_feed.h"

#include <algorithm>
#include <cstdlib>

namespace qz::pilko::dxf {
namespace {

// Told to dxflib first so that it reads angles as this version writes them.
constexpr char k_dxflib_comment[] = "dxflib " DL_VERSION;

}  // namespace

Dxflib_Feed::Dxflib_Feed(std::string_view bytes, const std::vector<Group>& groups, DL_Dxf* dxf,
                         Primitive_Builder* builder)
    : bytes_(bytes), groups_(groups), dxf_(dxf), builder_(builder) {
  // dxflib sets up its parser in in(); an empty stream does only that.
  std::istringstream nothing;
  dxf_->in(nothing, builder_);
  feed(std::string("999\n") + k_dxflib_comment + "\n");
}

void Dxflib_Feed::record(const Record& r) {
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

void Dxflib_Feed::end() {
  feed("0\nEOF\n");
  builder_->finish();
}

void Dxflib_Feed::feed(const std::string& lines) {
  stream_.clear();
  stream_.str(lines);
  while (dxf_->readDxfGroups(stream_, builder_)) {
  }
}

// dxflib allocates what counts of vertices, knots and control points
// announce; no count may exceed what the record holds.
void Dxflib_Feed::clamp_count(const Record& r, int code, std::string* value) const {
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

}  // namespace qz::pilko::dxf
