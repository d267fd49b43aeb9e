// Pilko's small text helpers. Names, keys and settings are compared the
// way the automation layer always has: ASCII letters only, whatever the
// locale, so that a Turkish or German user gets the same matches.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qz::pilko::platform {

// `c` with A-Z made a-z; every other byte unchanged.
inline char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

inline std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

// Equal bytes, except that A-Z and a-z match.
inline bool same_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t k = 0; k < a.size(); ++k) {
    if (ascii_lower(a[k]) != ascii_lower(b[k])) return false;
  }
  return true;
}

// `text` without leading and trailing blanks, tabs and carriage returns
// (what a line of a settings or registration file may carry around its
// content).
inline std::string_view trimmed(std::string_view text) {
  const size_t first = text.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  const size_t last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

}  // namespace qz::pilko::platform
