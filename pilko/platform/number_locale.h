// The user's number punctuation: which character separates the decimals,
// which one groups thousands, and the currency symbol that may stand before
// or after a number. Number texts shown to the user and the locale-aware
// text-to-number conversion read it from here.
//
// The first use takes the user's punctuation (user_number_punctuation). Not
// synchronised: set it before other threads format numbers.
#pragma once

#include <locale>
#include <string>

namespace qz::pilko::platform {

struct Number_Punctuation {
  char decimal_point = '.';
  // '\0' when the locale groups no digits.
  char thousands_separator = '\0';
  // The locale's local currency symbol in its own encoding ("￥", "$");
  // empty when it has none.
  std::string currency_symbol;
};

// The punctuation in force.
const Number_Punctuation& number_punctuation();

// Replaces the punctuation with the numpunct<char> and moneypunct<char>
// facets of `locale`; a test or a program may install its own facets this
// way.
void set_number_locale(const std::locale& locale);

// The user's punctuation: on Windows the regional settings of the user;
// elsewhere LC_NUMERIC of the process environment (through the usual
// LC_ALL / LC_NUMERIC / LANG precedence), an unknown locale name giving the
// classic "C" punctuation.
Number_Punctuation user_number_punctuation();

// The punctuation of `locale`'s numpunct<char> and moneypunct<char> facets.
Number_Punctuation punctuation_of(const std::locale& locale);

}  // namespace qz::pilko::platform
