/*
 * Cuts the scanned groups into records, each running from a group with code 0 up to the next one,
 * and tags each record with the section it lies in. The lookups search one record's groups up to
 * its extended data. record_value returns the first value with a given code, record_real and
 * record_int parse that value with a fallback, and text_value_groups picks the groups that hold a
 * text entity's content. Records and the views they return borrow from bytes and groups.
 */
#include "pilko/dxf/dxf_records.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <string>

namespace qz::pilko::dxf {
namespace {

// Extended data and everything after it.
constexpr int k_first_extended_code = 1000;
constexpr int k_embedded_object = 101;
constexpr int k_bracket = 102;

}  // namespace

std::vector<Record> split_records(std::string_view bytes, const std::vector<Group>& groups) {
  std::vector<Record> records;
  std::string_view section;
  // Groups before the first code 0 belong to no record.
  for (size_t k = 0; k < groups.size(); ++k) {
    if (groups[k].code != 0) {
      if (!records.empty()) records.back().end = k + 1;
      continue;
    }
    Record record;
    record.first = k;
    record.end = k + 1;
    record.type = trim_blanks(value_of(bytes, groups[k]));
    // SECTION takes its name from the next group when that group is a 2. ENDSEC and EOF still
    // carry the section they close, and the name is cleared after them.
    if (record.type == "SECTION") {
      section = {};
      if (k + 1 < groups.size() && groups[k + 1].code == 2) {
        section = trim_blanks(value_of(bytes, groups[k + 1]));
      }
      record.section = section;
    } else if (record.type == "ENDSEC" || record.type == "EOF") {
      record.section = section;
      section = {};
    } else {
      record.section = section;
    }
    records.push_back(record);
  }
  return records;
}

std::optional<std::string_view> record_value(std::string_view bytes,
                                             const std::vector<Group>& groups, const Record& record,
                                             int code) {
  for (size_t k = record.first + 1; k < record.end; ++k) {
    if (groups[k].code >= k_first_extended_code) break;
    if (groups[k].code == code) return value_of(bytes, groups[k]);
  }
  return std::nullopt;
}

double record_real(std::string_view bytes, const std::vector<Group>& groups, const Record& record,
                   int code, double fallback) {
  const std::optional<std::string_view> value = record_value(bytes, groups, record, code);
  if (!value) return fallback;
  const std::string text(trim_blanks(*value));
  char* end = nullptr;
  // errno is cleared so that an ERANGE left by an earlier call is not taken for this one. Trailing
  // bytes are accepted, so "12abc" reads as 12, and "inf" and "nan" parse but fail the finite
  // test.
  errno = 0;
  const double number = std::strtod(text.c_str(), &end);
  if (end == text.c_str() || errno == ERANGE || !std::isfinite(number)) return fallback;
  return number;
}

long record_int(std::string_view bytes, const std::vector<Group>& groups, const Record& record,
                int code, long fallback) {
  const std::optional<std::string_view> value = record_value(bytes, groups, record, code);
  if (!value) return fallback;
  const std::string text(trim_blanks(*value));
  char* end = nullptr;
  errno = 0;
  // Only base 10 is read, so "0x10" reads as 0.
  const long number = std::strtol(text.c_str(), &end, 10);
  if (end == text.c_str() || errno == ERANGE) return fallback;
  return number;
}

std::vector<size_t> text_value_groups(std::string_view bytes, const std::vector<Group>& groups,
                                      const Record& record) {
  std::vector<size_t> found;
  const bool mtext = record.type == "MTEXT";
  // Tracks the nesting depth of 102 brackets: a value starting with { opens one, "}" closes one,
  // and a stray "}" at depth 0 is ignored.
  int depth = 0;
  for (size_t k = record.first + 1; k < record.end; ++k) {
    const int code = groups[k].code;
    if (code >= k_first_extended_code || code == k_embedded_object) break;
    if (code == k_bracket) {
      const std::string_view value = trim_blanks(value_of(bytes, groups[k]));
      if (!value.empty() && value.front() == '{') ++depth;
      if (value == "}" && depth > 0) --depth;
      continue;
    }
    if (depth > 0) continue;
    // Code 3 counts only for MTEXT and is left out for TEXT.
    if (code == 1 || (mtext && code == 3)) found.push_back(k);
  }
  return found;
}

}  // namespace qz::pilko::dxf
