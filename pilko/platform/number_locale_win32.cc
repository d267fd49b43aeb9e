#include <windows.h>

#include "pilko/platform/number_locale.h"

namespace qz::pilko::platform {
namespace {

// The user's one-character setting `type` when it is a single ASCII
// character; '\0' otherwise (a separator such as U+00A0 cannot be one byte
// of a number text).
char single_character(LCTYPE type) {
  wchar_t value[8] = L"";
  if (GetLocaleInfoW(LOCALE_USER_DEFAULT, type, value, 8) == 0) return '\0';
  if (value[0] == L'\0' || value[1] != L'\0' || value[0] >= 0x80) return '\0';
  return static_cast<char>(value[0]);
}

}  // namespace

Number_Punctuation user_number_punctuation() {
  Number_Punctuation p;
  const char decimal = single_character(LOCALE_SDECIMAL);
  if (decimal != '\0') p.decimal_point = decimal;
  wchar_t grouping[16] = L"";
  const bool groups = GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_SGROUPING, grouping, 16) != 0 &&
                      grouping[0] != L'\0' && grouping[0] != L'0';
  p.thousands_separator = groups ? single_character(LOCALE_STHOUSAND) : '\0';
  if (p.thousands_separator == p.decimal_point) p.thousands_separator = '\0';
  // The currency symbol ("￥", "€") may take several bytes: kept as UTF-8 like
  // every other text.
  wchar_t currency[16] = L"";
  if (GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_SCURRENCY, currency, 16) != 0) {
    char utf8[64] = "";
    if (WideCharToMultiByte(CP_UTF8, 0, currency, -1, utf8, sizeof utf8, nullptr, nullptr) > 0) {
      p.currency_symbol = utf8;
    }
  }
  return p;
}

}  // namespace qz::pilko::platform
