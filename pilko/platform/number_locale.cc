#include "pilko/platform/number_locale.h"

namespace qz::pilko::platform {

Number_Punctuation punctuation_of(const std::locale& locale) {
  const auto& facet = std::use_facet<std::numpunct<char>>(locale);
  Number_Punctuation p;
  p.decimal_point = facet.decimal_point();
  // The classic locale names ',' as its separator but groups nothing.
  p.thousands_separator = facet.grouping().empty() ? '\0' : facet.thousands_sep();
  return p;
}

namespace {

Number_Punctuation& current() {
  static Number_Punctuation punctuation = user_number_punctuation();
  return punctuation;
}

}  // namespace

const Number_Punctuation& number_punctuation() { return current(); }

void set_number_locale(const std::locale& locale) { current() = punctuation_of(locale); }

void reset_number_locale() { current() = user_number_punctuation(); }

}  // namespace qz::pilko::platform
