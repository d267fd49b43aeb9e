// The arithmetic expression evaluator behind clsTov::EvaluateExpr.
//
// Grammar, by the way it splits a text: at parenthesis depth 0 the text is
// cut at the rightmost operator of the loosest strength present (binary "+"
// and "-" 4, "*" and "/" 8, "^" 9), so every operator groups from the left
// ("2^3^2" is 64); the right side is evaluated before the left, and an empty
// side counts as 0 ("3+" is 3, "*3" is 0). A "+" or "-" is binary only when
// the previous non-blank character ends an operand: a number character or
// ")". Otherwise it is a sign belonging to its operand ("-2^2" is 4). A
// "+" or "-" right after an "E" or "e" that follows a digit or "." is the
// sign of an exponent and belongs to its number ("3-1E+2" is -97). An
// operand is, after trimming blanks: "(...)", a sign and an operand, one of
// "sin(", "cos(", "tan(", "sqr(" (any letter case, degrees) and ")", or a
// number in the user's locale. "\" and "%" never split and fail as numbers.
//
// Errors (calc_errors.h, arithmetic.h) are Automation_Error exceptions. Which
// one arrives is the first the splitting rule meets: an unbalanced ")" or a
// "(" left open anywhere in the text before anything else, then the right
// side of each cut before its left side, then the operation itself.
//
// Time and memory are linear in the length of the text; nesting depth uses
// heap memory, never the call stack.
#pragma once

#include <string_view>

namespace qz::pilko {

double evaluate_expression(std::string_view expr);

}  // namespace qz::pilko
