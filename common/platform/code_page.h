// Conversions between the system's ANSI code page, UTF-16 and UTF-8.
//
// Windows converts through UTF-16 with the system's code-page functions.
// Linux has no ANSI code page: text is UTF-8 throughout, so both directions
// copy the bytes unchanged. Callers still treat a false result as a failed
// conversion.
#pragma once

#include <string>
#include <string_view>

namespace qz::common {

// Replaces `out` by `ansi` converted to UTF-8. False on failure (`out` empty).
bool ansi_to_utf8(std::string_view ansi, std::string& out);
// Replaces `out` by `utf8` converted to the ANSI code page. False on failure
// (`out` empty).
bool utf8_to_ansi(std::string_view utf8, std::string& out);
// UTF-16 text in the ANSI code page; characters the code page lacks become
// its default character.
std::string utf16_to_ansi(const std::u16string& text);

}  // namespace qz::common
