// The platform's conversions between doubles and text: the default rendering
// of a double, and the locale-aware text-to-number conversion. Both take the
// punctuation explicitly (number_locale.h gives the user's).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "pilko/platform/number_locale.h"

namespace qz::pilko::platform {

// Up to 15 significant digits, the locale's decimal separator, no grouping,
// and the exponent form "1E+16" / "1E-05" outside 1E-5 <= |value| < 1E+15.
// Negative zero renders as "0".
std::string double_to_text(double value,
                           const Number_Punctuation& punctuation = number_punctuation());

// The result of text_to_double: `error` is 0 on success, otherwise
// k_err_type_mismatch (the text is not a number) or k_err_overflow (a number
// beyond the range of a double).
struct Number_Conversion {
  double value = 0;
  int32_t error = 0;
};

// Accepts, with blanks, tabs, CR and LF around it: an optional "+" or "-",
// digits with at most one decimal point, and an optional exponent ("E" or
// "D" in either case, an optional sign and at least one digit). The decimal
// point is the locale's separator or "."; the locale's thousands separator
// (when it groups and is neither of those) may stand between integer digits.
// The locale's currency symbol may stand once, before the number (after its
// sign or before it, "-￥5", "￥-5") or after it ("5￥"), with blanks between.
// Magnitudes below the smallest double become zero.
Number_Conversion text_to_double(std::string_view text,
                                 const Number_Punctuation& punctuation = number_punctuation());

// The double nearest to (negative ? -1 : 1) * 0.D * 10^point_position, where
// D is `digits` (decimal digits only, any length). 0, or k_err_overflow with
// *out untouched.
int32_t compose_decimal(bool negative, std::string_view digits, int64_t point_position,
                        double* out);

}  // namespace qz::pilko::platform
