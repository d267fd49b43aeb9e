#include <stdexcept>

#include "pilko/platform/number_locale.h"

namespace qz::pilko::platform {

Number_Punctuation user_number_punctuation() {
  try {
    // std::locale("") honours LC_ALL, then LC_NUMERIC, then LANG for the
    // numeric category.
    return punctuation_of(std::locale(""));
  } catch (const std::runtime_error&) {
    return punctuation_of(std::locale::classic());
  }
}

}  // namespace qz::pilko::platform
