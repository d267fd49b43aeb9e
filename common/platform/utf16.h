// Conversions between UTF-8 and UTF-16. Text in the system's "ANSI" code
// page is UTF-8 here. Invalid sequences become U+FFFD instead of failing:
// the texts come from other processes and files and are only displayed.
#pragma once

#include <string>

namespace qz::common::platform {

std::u16string utf8_to_utf16(const std::string& text);
std::string utf16_to_utf8(const std::u16string& text);

}  // namespace qz::common::platform
