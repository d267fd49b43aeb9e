#include "common/platform/code_page.h"

namespace qz::common {

bool ansi_to_utf8(std::string_view ansi, std::string& out) {
  out.assign(ansi.data(), ansi.size());
  return true;
}

bool utf8_to_ansi(std::string_view utf8, std::string& out) {
  out.assign(utf8.data(), utf8.size());
  return true;
}

}  // namespace qz::common
