// Installs a number punctuation for the duration of a test, through a
// numpunct facet of the test's own.
#pragma once

#include <locale>
#include <string>

#include "pilko/platform/number_locale.h"

namespace qz::pilko::test {

// Reports fixed punctuation: each override returns exactly what the constructor stored, so the
// test chooses the decimal point, separator and grouping.
class Test_Numpunct : public std::numpunct<char> {
 public:
  // grouping uses numpunct's format: each char is a group size counted from the right, so "\3"
  // gives 1,234,567 and "" gives no grouping.
  Test_Numpunct(char decimal, char thousands, std::string grouping)
      : decimal_(decimal), thousands_(thousands), grouping_(std::move(grouping)) {}

 protected:
  char do_decimal_point() const override { return decimal_; }
  char do_thousands_sep() const override { return thousands_; }
  std::string do_grouping() const override { return grouping_; }

 private:
  char decimal_;
  char thousands_;
  std::string grouping_;
};

// Only the currency symbol changes; every other moneypunct answer is the base class's.
class Test_Moneypunct : public std::moneypunct<char> {
 public:
  explicit Test_Moneypunct(std::string symbol) : symbol_(std::move(symbol)) {}

 protected:
  string_type do_curr_symbol() const override { return symbol_; }

 private:
  std::string symbol_;
};

class Scoped_Number_Locale {
 public:
  // The classic punctuation: "." and no grouping.
  Scoped_Number_Locale() { platform::set_number_locale(std::locale::classic()); }
  Scoped_Number_Locale(char decimal, char thousands, std::string grouping = "\3") {
    // The facet is given to std::locale as a raw new, and the locale owns and deletes it.
    platform::set_number_locale(std::locale(
        std::locale::classic(), new Test_Numpunct(decimal, thousands, std::move(grouping))));
  }
  // Classic punctuation with a currency symbol.
  explicit Scoped_Number_Locale(std::string currency) {
    // The inner locale adds the numpunct facet and the outer one adds moneypunct on top of it, so
    // the result carries both.
    platform::set_number_locale(
        std::locale(std::locale(std::locale::classic(), new Test_Numpunct('.', ',', "")),
                    new Test_Moneypunct(std::move(currency))));
  }
  // The destructor restores classic, not the previous locale, so the end of a nested scope loses
  // the outer scope's punctuation.
  ~Scoped_Number_Locale() { platform::set_number_locale(std::locale::classic()); }
  Scoped_Number_Locale(const Scoped_Number_Locale&) = delete;
  Scoped_Number_Locale& operator=(const Scoped_Number_Locale&) = delete;
};

}  // namespace qz::pilko::test
