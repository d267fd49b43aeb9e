// UTF-8 (the component's texts) to and from UTF-16 (Windows' texts).
// Windows build only. Invalid input becomes U+FFFD.
#pragma once

#include <string>
#include <string_view>

namespace qz::pilko::platform {

std::wstring to_wide(std::string_view utf8);
std::string to_utf8(std::wstring_view wide);
// The system's description of a Windows error code, as UTF-8, without the
// trailing line break.
std::string system_error_text(unsigned long code);

}  // namespace qz::pilko::platform
