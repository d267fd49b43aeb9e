// The number-text rules shared by the drawing operations and the form:
// reading the leading number of a text, and formatting a result with a
// chosen number of decimals. The number text of a double itself is the
// platform's rendering (platform/number_conversion.h).
#pragma once

#include <string>
#include <string_view>

#include "pilko/platform/number_locale.h"

namespace qz::pilko {

// The number a text starts with: leading blanks, tabs and line feeds are
// skipped (also between the digits); then an optional sign, digits with at
// most one "." (always the decimal point, whatever the locale) and an
// optional exponent ("E" or "e", an optional sign, digits). Reading stops at
// the first character that does not fit; a text that does not start with a
// number, and a number beyond the range of a double, give 0.
double leading_number(std::string_view text);

// The same rule reading `decimal_point` as a decimal point as well as ".":
// for texts this component formatted itself in the user's locale, such as
// a result shown by the form.
double leading_number(std::string_view text, char decimal_point);

// The platform's number text of leading_number(text): "12.50 m" -> "12.5".
std::string leading_number_text(std::string_view text);

// A number text whose first non-blank is "." gains a "0" in front of it, and
// one starting "-." becomes "-0.": what a user expects to read and continue.
void add_leading_zero(std::string& text);

// `value` in fixed notation with at least one integer digit and exactly
// `decimals` decimals (clamped to 0..8) in the locale's punctuation, rounded
// half away from zero on its 15 significant digits, with a leading "-" for
// negative values; then a leading "." gains a "0" in front and a leading
// "-." becomes "-0.".
std::string FormatResult(
    double value, int decimals,
    const platform::Number_Punctuation& punctuation = platform::number_punctuation());

}  // namespace qz::pilko
