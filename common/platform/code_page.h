// Conversions between the system's ANSI code page and UTF-8.
//
// Linux has no ANSI code page: text is UTF-8 throughout, so both directions
// copy the bytes unchanged. Callers still treat a false result as a failed
// conversion, so a platform with a real code page can plug in here.
#pragma once

#include <string>
#include <string_view>

namespace qz::common {

// Replaces `out` by `ansi` converted to UTF-8. False on failure (`out` empty).
bool ansi_to_utf8(std::string_view ansi, std::string& out);
// Replaces `out` by `utf8` converted to the ANSI code page. False on failure
// (`out` empty).
bool utf8_to_ansi(std::string_view utf8, std::string& out);

}  // namespace qz::common
