#include "pilko/platform/number_locale.h"

namespace qz::pilko::platform {

Number_Punctuation punctuation_of(const std::locale& locale) {
  const auto& facet = std::use_facet<std::numpunct<char>>(locale);
  Number_Punctuation p;
  p.decimal_point = facet.decimal_point();
  // The classic locale names ',' as its separator but groups nothing.
  p.thousands_separator = facet.grouping().empty() ? '\0' : facet.thousands_sep();
  if (std::has_facet<std::moneypunct<char>>(locale)) {
    p.currency_symbol = std::use_facet<std::moneypunct<char>>(locale).curr_symbol();
    // Some locales pad the symbol; the conversion skips blanks itself.
    const size_t a = p.currency_symbol.find_first_not_of(' ');
    const size_t b = p.currency_symbol.find_last_not_of(' ');
    p.currency_symbol =
        a == std::string::npos ? std::string() : p.currency_symbol.substr(a, b - a + 1);
  }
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

}  // namespace qz::pilko::platform
