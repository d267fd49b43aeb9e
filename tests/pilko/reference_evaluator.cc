/*
 * Evaluates an arithmetic expression by cutting it in two. Each call trims spaces and scans the
 * top level for the operator to cut at. It then evaluates the right and left parts recursively and
 * joins them with combine. With no cut it strips outer parentheses, a leading sign or a
 * four-character function prefix, and otherwise converts a plain operand. Unbalanced parentheses
 * raise through raise_extra_paren and raise_missing_paren.
 */
#include "pilko/reference_evaluator.h"

#include <cctype>

#include "pilko/arithmetic.h"

namespace qz::pilko::test {
namespace {

// Only ' ' is trimmed; tabs stay part of the text.
std::string trim_spaces(const std::string& s) {
  const size_t a = s.find_first_not_of(' ');
  if (a == std::string::npos) return {};
  const size_t b = s.find_last_not_of(' ');
  return s.substr(a, b - a + 1);
}

bool is_operator_char(char c) {
  switch (c) {
    case '^':
    case '*':
    case '/':
    case '\\':
    case '%':
    case '+':
    case '-':
      return true;
    default:
      return false;
  }
}

}  // namespace

double reference_evaluate(const std::string& expr) {
  const std::string s = trim_spaces(expr);
  const size_t n = s.size();
  if (n == 0) return 0;

  int depth = 0;
  // Starts as true so a leading '+' or '-' is taken as a sign, not as a cut point.
  bool prev_op = true;
  // A lower best means a lower precedence. Because each test uses >, a later operator of the same
  // level replaces an earlier one, so the cut falls at the rightmost binary '+' or '-', else the
  // rightmost '*' or '/', else the rightmost '^'. Every level is therefore left-associative, e.g.
  // "2^3^2" cuts at the second '^' and gives 8^2 = 64.
  int best = 11;
  size_t split = std::string::npos;
  for (size_t i = 0; i < n; ++i) {
    const char c = s[i];
    bool is_op = false;
    if (c == ' ') {
      // A space keeps the previous state, so in "2* -3" the '-' still follows an operator and is a
      // sign.
      is_op = prev_op;
    } else if (c == '(') {
      ++depth;
      is_op = true;
    } else if (c == ')') {
      --depth;
      // A closing parenthesis ends an operand, so a following "+" or "-"
      // is binary.
      is_op = false;
      if (depth < 0) raise_extra_paren();
    } else if (depth == 0 && (c == '+' || c == '-') && i >= 2 &&
               (s[i - 1] == 'E' || s[i - 1] == 'e') &&
               (std::isdigit(static_cast<unsigned char>(s[i - 2])) || s[i - 2] == '.')) {
      // The sign of an exponent ("1E+5") belongs to its number.
      is_op = false;
    } else if (depth == 0 && is_operator_char(c)) {
      is_op = true;
      if (c == '^') {
        if (best > 8) {
          best = 9;
          split = i;
        }
      } else if (c == '*' || c == '/') {
        if (best > 7) {
          best = 8;
          split = i;
        }
      } else if (c == '+' || c == '-') {
        // In "-2^2" the '-' follows the start and is skipped, so the cut is at '^': combine('^',
        // -2, 2) gives 4.
        if (!prev_op && best > 3) {
          best = 4;
          split = i;
        }
      }
    }
    prev_op = is_op;
  }
  if (depth != 0) raise_missing_paren();

  if (split != std::string::npos) {
    // The right part is evaluated first, so when both parts fail, the right part's error is the
    // one raised.
    const double right = reference_evaluate(s.substr(split + 1));
    const double left = reference_evaluate(s.substr(0, split));
    return combine(s[split], left, right);
  }
  // Cuts are tried first, so "(1)+(2)" splits at '+' instead of losing its first and last
  // characters.
  if (s.front() == '(' && s.back() == ')') return reference_evaluate(s.substr(1, n - 2));
  if (s.front() == '-') return -reference_evaluate(s.substr(1));
  if (s.front() == '+') return reference_evaluate(s.substr(1));
  // n > 5 leaves at least one character between a four-character prefix and the final ')', e.g.
  // "sin(1)" has n = 6 and substr(4, 1) = "1".
  if (s.back() == ')' && n > 5) {
    const Function function = function_of_prefix(s.substr(0, 4));
    if (function != Function::none) {
      return apply_function(function, reference_evaluate(s.substr(4, n - 5)));
    }
  }
  return convert_operand(s);
}

}  // namespace qz::pilko::test
