#include "pilko/dxf/text_writer.h"

#include <algorithm>

namespace qz::pilko::dxf {
namespace {

// Where the code line of `group` ends (before its line break).
size_t code_line_end(std::string_view bytes, const Group& group) {
  size_t k = group.code_begin;
  while (k < group.value_begin && bytes[k] != '\r' && bytes[k] != '\n') ++k;
  return k;
}

}  // namespace

std::string replace_text(std::string_view bytes, const std::vector<Group>& groups,
                         const std::vector<size_t>& text_groups,
                         const std::vector<std::string>& chunks) {
  std::string out;
  out.reserve(bytes.size() + 64);
  if (text_groups.size() == chunks.size()) {
    size_t at = 0;
    for (size_t k = 0; k < chunks.size(); ++k) {
      const Group& g = groups[text_groups[k]];
      out.append(bytes.substr(at, g.value_begin - at));
      out += chunks[k];
      at = g.value_end;
    }
    out.append(bytes.substr(at));
    return out;
  }

  const Group& first = groups[text_groups.front()];
  const Group& last = groups[text_groups.back()];
  // The first text group's code line ("  1", " 3" or "1") and line break
  // are the pattern of the new ones.
  const size_t code_end = code_line_end(bytes, first);
  const std::string_view code_line = bytes.substr(first.code_begin, code_end - first.code_begin);
  const size_t digit = code_line.find_last_of("0123456789");
  const std::string_view line_break = bytes.substr(code_end, first.value_begin - code_end);
  auto write_group = [&](char code, const std::string& value) {
    out.append(code_line.substr(0, digit));
    out += code;
    out.append(code_line.substr(digit + 1));
    out.append(line_break);
    out += value;
    out.append(line_break);
  };

  out.append(bytes.substr(0, first.code_begin));
  for (size_t k = 0; k < chunks.size(); ++k)
    write_group(k + 1 < chunks.size() ? '3' : '1', chunks[k]);
  // Groups between the old text groups stay, in their order.
  for (size_t k = text_groups.front() + 1; k < text_groups.back(); ++k) {
    if (std::find(text_groups.begin(), text_groups.end(), k) != text_groups.end()) continue;
    out.append(bytes.substr(groups[k].code_begin, groups[k].end - groups[k].code_begin));
  }
  out.append(bytes.substr(last.end));
  return out;
}

}  // namespace qz::pilko::dxf
