/*
 * On Linux, ANSI and UTF-8 text are copied byte for byte and never fail, and UTF-16 text converts
 * to UTF-8.
 */
#include "common/platform/code_page.h"

#include "common/platform/utf16.h"

namespace qz::common {

bool ansi_to_utf8(std::string_view ansi, std::string& out) {
  out.assign(ansi.data(), ansi.size());
  return true;
}

bool utf8_to_ansi(std::string_view utf8, std::string& out) {
  out.assign(utf8.data(), utf8.size());
  return true;
}

std::string utf16_to_ansi(const std::u16string& text) { return platform::utf16_to_utf8(text); }

}  // namespace qz::common
