#include "pilko/evaluator.h"

#include <algorithm>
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

// A stack whose first N elements live inside the object: a short
// expression ("1+2*3") is evaluated without touching the heap, which
// would otherwise cost more than the arithmetic. Beyond N it grows on the
// heap, doubling, so long texts stay linear. T is trivially copyable.
template <typename T, size_t N>
class Small_Stack {
 public:
  Small_Stack() = default;
  Small_Stack(const Small_Stack&) = delete;
  Small_Stack& operator=(const Small_Stack&) = delete;

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  T& back() { return data_[size_ - 1]; }
  T& operator[](size_t i) { return data_[i]; }
  const T& operator[](size_t i) const { return data_[i]; }

  void push_back(const T& value) {
    if (size_ == capacity_) reserve(capacity_ * 2);
    data_[size_++] = value;
  }
  void pop_back() { --size_; }

  // Makes the stack n value-initialised elements.
  void assign(size_t n) {
    reserve(n);
    std::fill(data_, data_ + n, T{});
    size_ = n;
  }

 private:
  void reserve(size_t n) {
    if (n <= capacity_) return;
    std::vector<T> bigger(n);
    std::copy(data_, data_ + size_, bigger.begin());
    heap_.swap(bigger);
    data_ = heap_.data();
    capacity_ = n;
  }

  T inline_[N];
  std::vector<T> heap_;
  T* data_ = inline_;
  size_t capacity_ = N;
  size_t size_ = 0;
};

// Inline sizes: an expression typed on the keypad fits them all.
constexpr size_t k_inline_text = 64;
constexpr size_t k_inline_levels = 8;
constexpr size_t k_inline_operands = 32;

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
    Small_Stack<Position, k_inline_text> open;
    for (Position i = 0; i < s_.size(); ++i) {
      const char c = s_[i];
      if (c == '(') {
        open.push_back(i);
      } else if (c == ')') {
        if (open.empty()) raise_extra_paren();
        if (open_of_.empty()) open_of_.assign(s_.size());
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
    if (exponent_sign(i)) return false;
    Position j = i;
    while (j > 0 && s_[j - 1] == ' ') --j;
    if (j == 0) return false;
    const char previous = s_[j - 1];
    // An exponent's sign ends nothing: "1E+-5" subtracts 5 from "1E+".
    if ((previous == '+' || previous == '-') && exponent_sign(j - 1)) return true;
    return !leaves_operator_state(previous);
  }

  // A "+" or "-" right after an "E" or "e" that follows a digit or "." is
  // the sign of an exponent ("5E-06", as number texts are written), part of
  // its operand. A level starts after "(", so the look-back never mistakes
  // a character of an enclosing level for a digit.
  bool exponent_sign(Position i) const {
    if (i < 2) return false;
    const char e = s_[i - 1];
    const char before = s_[i - 2];
    return (e == 'E' || e == 'e') && ((before >= '0' && before <= '9') || before == '.');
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
  Small_Stack<Position, k_inline_text> open_of_;  // for each ")", the position of its "("
  Small_Stack<Frame, k_inline_levels> frames_;
  Small_Stack<char, k_inline_operands> ops_;
  Small_Stack<double, k_inline_operands> values_;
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
