/*
 * Implements the evaluator's leaf operations: the binary operators, the four prefix functions,
 * operand conversion and the throw helpers. Every arithmetic result passes through checked. It
 * turns an infinite result into a run-time Overflow and a NaN into Invalid procedure call, so
 * callers never receive a non-finite double.
 */
#include "pilko/arithmetic.h"

#include <cmath>

#include "pilko/calc_errors.h"
#include "pilko/platform/ascii_text.h"
#include "pilko/platform/automation_error.h"
#include "pilko/platform/number_conversion.h"

namespace qz::pilko {
namespace {

using platform::Automation_Error;

// The constant the degree conversion has always used; not M_PI, so that
// results stay what users have seen.
constexpr double k_pi = 3.14159265358979;

// Example: 1e200 * 1e200 is infinity and raises Overflow, and pow(-8, 0.5) is NaN and raises
// Invalid procedure call.
double checked(double result) {
  if (std::isinf(result)) raise_runtime(platform::k_err_overflow);
  if (std::isnan(result)) raise_runtime(platform::k_err_invalid_call);
  return result;
}

}  // namespace

void raise_extra_paren() {
  throw Automation_Error(k_err_extra_paren, k_error_source, k_text_extra_paren);
}

void raise_missing_paren() {
  throw Automation_Error(k_err_missing_paren, k_error_source, k_text_missing_paren);
}

void raise_runtime(int32_t number) { throw Automation_Error::runtime(number, k_error_source); }

Function function_of_prefix(std::string_view text) {
  // At least four characters are needed, with '(' at index 3, so "sin" alone or "sinh(" yields
  // none. Only the three letters are lowered, ASCII-wise, before the comparison.
  if (text.size() < 4 || text[3] != '(') return Function::none;
  const char name[3] = {platform::ascii_lower(text[0]), platform::ascii_lower(text[1]),
                        platform::ascii_lower(text[2])};
  const std::string_view word(name, 3);
  if (word == "sin") return Function::sin;
  if (word == "cos") return Function::cos;
  if (word == "tan") return Function::tan;
  if (word == "sqr") return Function::sqr;
  return Function::none;
}

double combine(char op, double left, double right) {
  switch (op) {
    case '+':
      return checked(left + right);
    case '-':
      return checked(left - right);
    case '*':
      return checked(left * right);
    case '/':
      // This is tested before dividing because IEEE division would give infinity or NaN, and
      // checked would then report Overflow or Invalid call instead of Division by zero.
      if (right == 0) raise_runtime(platform::k_err_division_by_zero);
      return checked(left / right);
    case '^':
      // pow(0, negative) would be infinity, which checked would report as Overflow; this check
      // makes it Division by zero, as for 1/0.
      if (left == 0 && right < 0) raise_runtime(platform::k_err_division_by_zero);
      return checked(std::pow(left, right));
    default:
      raise_runtime(platform::k_err_invalid_call);
  }
}

double apply_function(Function function, double value) {
  switch (function) {
    case Function::sin:
      // Only the degree-to-radian product can overflow, so only it is checked. Example: 90 gives
      // 90 × k_pi / 180 ≈ 1.5708 and a sine of 1.
      return std::sin(checked(value * k_pi) / 180);
    case Function::cos:
      return std::cos(checked(value * k_pi) / 180);
    case Function::tan:
      return std::tan(checked(value * k_pi) / 180);
    case Function::sqr:
      if (value < 0) raise_runtime(platform::k_err_invalid_call);
      return std::sqrt(value);
    case Function::none:
      break;
  }
  // none returns the argument unchanged, so an operand without a function prefix passes straight
  // through.
  return value;
}

double convert_operand(std::string_view text) {
  const platform::Number_Conversion conversion = platform::text_to_double(text);
  if (conversion.error != 0) {
    throw Automation_Error(conversion.error, k_error_source, k_text_not_a_number);
  }
  return conversion.value;
}

}  // namespace qz::pilko
