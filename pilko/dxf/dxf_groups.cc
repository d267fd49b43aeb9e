/*
 * Splits an ASCII DXF file into pairs of code and value lines, each kept as byte offsets, after
 * turning away oversized, binary, DWG and blank input by its first bytes. next_line finds each
 * line's end and the start of the line after it, and parse_code reads a code line as a signed
 * decimal. scan_groups walks the pairs, requires the first group other than a 999 comment to be
 * 0/SECTION, and stops at 0/EOF. Whenever the status is not ok the group list is cleared, so
 * callers never see a partial scan.
 */
#include "pilko/dxf/dxf_groups.h"

namespace qz::pilko::dxf {
namespace {

constexpr std::string_view k_binary_sentinel = "AutoCAD Binary DXF";
constexpr std::string_view k_utf8_bom = "\xEF\xBB\xBF";
// Group codes in use run from -5 to 1071; anything much longer than that
// is not a code line.
constexpr size_t k_max_code_digits = 6;

struct Line {
  size_t begin;
  size_t end;       // before the line break
  size_t next;      // after the line break
  bool terminated;  // a line break was found
};

Line next_line(std::string_view bytes, size_t at) {
  size_t k = at;
  while (k < bytes.size() && bytes[k] != '\n' && bytes[k] != '\r') ++k;
  // With no line break before the end, the line runs to the last byte and next equals the size,
  // which ends the caller's loop.
  if (k == bytes.size()) return {at, k, k, false};
  size_t next = k + 1;
  // CR followed by LF is one break, and a lone CR also ends the line. For "5" CR LF "2F" read at
  // 0, end is 1 and next is 3.
  if (bytes[k] == '\r' && next < bytes.size() && bytes[next] == '\n') ++next;
  return {at, k, next, true};
}

bool parse_code(std::string_view text, int* code) {
  text = trim_blanks(text);
  bool negative = false;
  if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  // A sign with nothing after it fails here. Allowing at most six digits keeps value at or below
  // 999999, well inside int.
  if (text.empty() || text.size() > k_max_code_digits) return false;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  *code = negative ? -value : value;
  return true;
}

bool is_dwg(std::string_view bytes) {
  // DWG files open with their version, "AC1015" and the like.
  if (bytes.size() < 6 || bytes.substr(0, 2) != "AC") return false;
  for (size_t k = 2; k < 6; ++k) {
    if (bytes[k] < '0' || bytes[k] > '9') return false;
  }
  return true;
}

}  // namespace

std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

Scan_Result scan_groups(std::string_view bytes) {
  Scan_Result result;
  if (bytes.size() >= k_max_file_size) {
    result.status = Scan_Status::too_large;
    return result;
  }
  if (bytes.substr(0, k_binary_sentinel.size()) == k_binary_sentinel) {
    result.status = Scan_Status::binary;
    return result;
  }
  if (is_dwg(bytes)) {
    result.status = Scan_Status::dwg;
    return result;
  }
  size_t at = bytes.substr(0, k_utf8_bom.size()) == k_utf8_bom ? k_utf8_bom.size() : 0;
  // After the BOM, and the blanks and tabs at both ends, are dropped, input with nothing left but
  // CR and LF bytes is reported as empty rather than not_dxf.
  if (trim_blanks(bytes.substr(at)).find_first_not_of("\r\n") == std::string_view::npos) {
    result.status = Scan_Status::empty;
    return result;
  }

  size_t line_number = 1;
  bool started = false;
  while (at < bytes.size()) {
    const Line code_line = next_line(bytes, at);
    Group group;
    if (!parse_code(bytes.substr(code_line.begin, code_line.end - code_line.begin), &group.code)) {
      result.status = Scan_Status::not_dxf;
      result.line = line_number;
      result.groups.clear();
      return result;
    }
    // A code line with no break after it is the file's last line, so the group has no value and
    // the scan ends as truncated. A code that does not parse is reported as not_dxf before this
    // check.
    if (!code_line.terminated) break;
    const Line value_line = next_line(bytes, code_line.next);
    // An unterminated value line is kept if it holds bytes, so a file that ends in EOF without a
    // final line break still scans ok. An empty unterminated value line means the value is
    // missing.
    if (!value_line.terminated && value_line.begin == value_line.end) break;
    group.code_begin = code_line.begin;
    group.value_begin = value_line.begin;
    group.value_end = value_line.end;
    group.end = value_line.next;
    const std::string_view value = value_of(bytes, group);
    // 999 comments before the first section are kept as groups without starting the drawing.
    if (!started && group.code != 999) {
      // Comments aside, a drawing opens with its first section.
      if (group.code != 0 || trim_blanks(value) != "SECTION") {
        result.status = Scan_Status::not_dxf;
        result.line = line_number;
        result.groups.clear();
        return result;
      }
      started = true;
    }
    result.groups.push_back(group);
    // The status is still ok here, and anything after 0/EOF is never looked at.
    if (group.code == 0 && trim_blanks(value) == "EOF") return result;
    // Each group spans two lines, so line_number stays on the code line of the group being read.
    line_number += 2;
    at = value_line.next;
  }
  // The scan reaches this point either by running out of bytes without 0/EOF or by breaking out
  // above.
  result.status = Scan_Status::truncated;
  result.groups.clear();
  return result;
}

}  // namespace qz::pilko::dxf
