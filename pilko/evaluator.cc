#include "pilko/evaluator.h"

#include <cstdint>
#include <limits>
#include <vector>

#include "pilko/arithmetic.h"
#include "pilko/platform/automation_error.h"

namespace qz::pilko {
namespace {

// Operand texts are read from the right: the operand that ends at a level's
// scan position extends left to the nearest splitting operator at that
// level's depth, hopping over parenthesised groups with the match table.
// Operands are therefore met exactly in the order in which the
// cut-right-side-first rule evaluates them, which makes the first error the
// same one. A level (the whole text, or the inside of a group or function
// call) is a frame on an explicit stack, and its operators wait on a shared
// operator stack: reading right to left, an operator is applied as soon as a
// looser one turns up to its left, or at the level's start.
//
//   "1+2*3"   operands met: 3, 2 -> apply * -> 1 -> apply +
//
// Each character is looked at a bounded number of times: once when its own
// level is scanned, once more when its operand is trimmed or converted.

using Position = uint32_t;

int strength(char op) {
  switch (op) {
    case '+':
    case '-':
      return 4;
    case '*':
    case '/':
      return 8;
    default:  // '^'
      return 9;
  }
}

// Characters after which a "+" or "-" is a sign. A ")" closes an operand, so
// "(1+2)-3" subtracts.
bool leaves_operator_state(char c) {
  switch (c) {
    case '(':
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

struct Frame {
  Position begin;  // first character of the level
  Position pos;    // characters [begin, pos) are still to be read
  size_t op_base;
  size_t value_base;
  Function function;  // applied to the level's value, then the sign
  bool negate;
};

class Evaluation {
 public:
  explicit Evaluation(std::string_view s) : s_(s) {}

  double run() {
    match_parentheses();
    frames_.push_back(Frame{0, static_cast<Position>(s_.size()), 0, 0, Function::none, false});
    for (;;) {
      Frame& f = frames_.back();
      const Position end = f.pos;
      Position i = end;
      while (i > f.begin) {
        const char c = s_[i - 1];
        if (c == ')') {
          i = open_of_[i - 1];
          continue;
        }
        if (splits(i - 1)) break;
        --i;
      }
      f.pos = i;
      double value = 0;
      if (!read_operand(i, end, &value)) continue;  // a new level was entered
      if (deliver(value)) return result_;
    }
  }

 private:
  // The top-level rule: a ")" that closes nothing is reported at once, a "("
  // still open at the end after that. Records, for every ")", where its "("
  // is.
  void match_parentheses() {
    std::vector<Position> open;
    for (Position i = 0; i < s_.size(); ++i) {
      const char c = s_[i];
      if (c == '(') {
        open.push_back(i);
      } else if (c == ')') {
        if (open.empty()) raise_extra_paren();
        if (open_of_.empty()) open_of_.resize(s_.size());
        open_of_[i] = open.back();
        open.pop_back();
      }
    }
    if (!open.empty()) raise_missing_paren();
  }

  bool splits(Position i) const {
    const char c = s_[i];
    if (c == '^' || c == '*' || c == '/') return true;
    if (c != '+' && c != '-') return false;
    Position j = i;
    while (j > 0 && s_[j - 1] == ' ') --j;
    return j > 0 && !leaves_operator_state(s_[j - 1]);
  }

  // Evaluates the operand text [a, b) into *value, or enters the level
  // inside its parentheses and returns false.
  bool read_operand(Position a, Position b, double* value) {
    while (a < b && s_[a] == ' ') ++a;
    while (b > a && s_[b - 1] == ' ') --b;
    bool negate = false;
    while (a < b && (s_[a] == '-' || s_[a] == '+')) {
      if (s_[a] == '-') negate = !negate;
      ++a;
      while (a < b && s_[a] == ' ') ++a;
    }
    if (a == b) {
      *value = negate ? -0.0 : 0.0;
      return true;
    }
    if (s_[b - 1] == ')') {
      // The group or call must close exactly at the operand's end; if its
      // "(" is closed earlier, the inside starts with an unbalanced ")".
      if (s_[a] == '(') {
        if (open_of_[b - 1] != a) raise_extra_paren();
        enter(a + 1, b - 1, Function::none, negate);
        return false;
      }
      if (b - a > 5) {
        const Function function = function_of_prefix(s_.substr(a, 4));
        if (function != Function::none) {
          if (open_of_[b - 1] != a + 3) raise_extra_paren();
          enter(a + 4, b - 1, function, negate);
          return false;
        }
      }
    }
    const double v = convert_operand(s_.substr(a, b - a));
    *value = negate ? -v : v;
    return true;
  }

  void enter(Position begin, Position end, Function function, bool negate) {
    frames_.push_back(Frame{begin, end, ops_.size(), values_.size(), function, negate});
  }

  // Hands an operand's value to the current level; finishes every level
  // that this completes. True when the whole text is done.
  bool deliver(double value) {
    for (;;) {
      Frame& f = frames_.back();
      values_.push_back(value);
      if (f.pos > f.begin) {
        const char op = s_[f.pos - 1];
        --f.pos;
        while (ops_.size() > f.op_base && strength(ops_.back()) > strength(op)) apply_top();
        ops_.push_back(op);
        return false;
      }
      while (ops_.size() > f.op_base) apply_top();
      value = values_.back();
      values_.pop_back();
      if (f.function != Function::none) value = apply_function(f.function, value);
      if (f.negate) value = -value;
      frames_.pop_back();
      if (frames_.empty()) {
        result_ = value;
        return true;
      }
    }
  }

  // The operand read last stands to the left of the operator.
  void apply_top() {
    const char op = ops_.back();
    ops_.pop_back();
    const double left = values_.back();
    values_.pop_back();
    const double right = values_.back();
    values_.back() = combine(op, left, right);
  }

  std::string_view s_;
  std::vector<Position> open_of_;  // for each ")", the position of its "("
  std::vector<Frame> frames_;
  std::vector<char> ops_;
  std::vector<double> values_;
  double result_ = 0;
};

}  // namespace

double evaluate_expression(std::string_view expr) {
  const size_t first = expr.find_first_not_of(' ');
  if (first == std::string_view::npos) return 0;
  const size_t last = expr.find_last_not_of(' ');
  const std::string_view s = expr.substr(first, last - first + 1);
  if (s.size() >= std::numeric_limits<Position>::max()) {
    raise_runtime(platform::k_err_out_of_memory);
  }
  return Evaluation(s).run();
}

}  // namespace qz::pilko
