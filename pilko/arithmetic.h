// The evaluator's leaf operations, each raising its fault at once as an
// Automation_Error with the source "Pilko" (calc_errors.h). Shared by every
// evaluation so that all of them compute bit for bit the same values.
#pragma once

#include <cstdint>
#include <string_view>

namespace qz::pilko {

enum class Function : uint8_t { none, sin, cos, tan, sqr };

// The function named by the first four characters of an operand text
// ("sin(", "COS(", "Tan(", "sqr(", without regard to case); none otherwise.
Function function_of_prefix(std::string_view text);

// `op` is one of + - * / ^. Division by zero (also 0/0 and 0 raised to a
// negative power) raises "Division by zero" (11); a result beyond the range
// of a double raises "Overflow" (6); a negative base with a fractional
// exponent raises "Invalid procedure call or argument" (5).
double combine(char op, double left, double right);

// sin, cos and tan take degrees (converted with 3.14159265358979 / 180);
// sqr is the square root and raises "Invalid procedure call or argument" for
// a negative argument.
double apply_function(Function function, double value);

// An operand text converted with the platform's locale-aware conversion;
// raises the conversion's error number with "错误!表达式是个常数".
double convert_operand(std::string_view text);

[[noreturn]] void raise_extra_paren();
[[noreturn]] void raise_missing_paren();
// A run-time error with the platform's standard description.
[[noreturn]] void raise_runtime(int32_t number);

}  // namespace qz::pilko
