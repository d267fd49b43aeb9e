/*
 * Checks the production expression evaluator against a reference evaluator: each input runs
 * through both, and the value or the Automation_Error it ends with is captured in an Outcome and
 * compared bit for bit. A fixed table also pins edge cases of precedence, signs, exponents,
 * parentheses and error order to exact values and error numbers. A seeded generator supplies
 * 100000 random inputs for the same comparison, and further tests cover signed zero, the number
 * locale and very deep or very long inputs. Every test runs under the number locale the fixture
 * sets up.
 */
#include "pilko/evaluator.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <ostream>
#include <random>
#include <string>

#include "pilko/calc_errors.h"
#include "pilko/platform/automation_error.h"
#include "pilko/reference_evaluator.h"
#include "pilko/test_locale.h"

namespace qz::pilko {
namespace {

using platform::Automation_Error;

// What one evaluation came to: a value, or the error that ended it.
struct Outcome {
  // True when evaluation returned a value; then only value matters, otherwise the error's number,
  // source and description do.
  bool ok = false;
  double value = 0;
  int32_t number = 0;
  std::string source;
  std::string description;
};

// Lets gtest print an Outcome in failure messages.
std::ostream& operator<<(std::ostream& out, const Outcome& o) {
  if (o.ok) return out << "value " << o.value;
  return out << "error " << o.number << " " << o.source << " " << o.description;
}

// Copies the double's bytes into an integer so comparisons see exact bits and the sign of zero,
// where == treats -0 and 0 as equal.
uint64_t bits(double v) {
  uint64_t b;
  std::memcpy(&b, &v, sizeof b);
  return b;
}

// Same value bit for bit (so -0 and 0 differ), or the same error.
bool same(const Outcome& a, const Outcome& b) {
  if (a.ok != b.ok) return false;
  if (a.ok) return bits(a.value) == bits(b.value);
  return a.number == b.number && a.source == b.source && a.description == b.description;
}

// Runs one evaluator and turns either its value or an Automation_Error into an Outcome; any other
// exception type passes out to the test.
Outcome outcome_of(const std::function<double(const std::string&)>& evaluate,
                   const std::string& expr) {
  Outcome o;
  try {
    o.value = evaluate(expr);
    o.ok = true;
  } catch (const Automation_Error& e) {
    o.number = e.number();
    o.source = e.source();
    o.description = e.description();
  }
  return o;
}

Outcome production(const std::string& expr) {
  return outcome_of([](const std::string& e) { return evaluate_expression(e); }, expr);
}

Outcome reference(const std::string& expr) {
  return outcome_of([](const std::string& e) { return test::reference_evaluate(e); }, expr);
}

class Evaluator : public ::testing::Test {
 protected:
  // Held for each test's whole run, so every case parses numbers with the same separators.
  test::Scoped_Number_Locale locale_;
};

constexpr int32_t k_mismatch = platform::k_err_type_mismatch;
constexpr int32_t k_div_zero = platform::k_err_division_by_zero;
constexpr int32_t k_overflow = platform::k_err_overflow;
constexpr int32_t k_invalid = platform::k_err_invalid_call;

struct Case {
  const char* expr;
  double value;      // when number == 0
  double tolerance;  // 0: exact
  int32_t number;    // expected error number, 0 for a value
  const char* description;
};

// The values fix the grammar: "2^3^2" is 64, so ^ groups left as (2^3)^2; "-2^2" is 4, so a
// leading sign binds tighter than ^; "3+" gives 3 and "*3" gives 0, so a missing operand counts as
// 0; SIN(30) is 0.5, so angles are in degrees; function names ignore case but allow no blank
// before "(".
const Case k_cases[] = {
    {"", 0, 0, 0, nullptr},
    {"   ", 0, 0, 0, nullptr},
    {"1+2*3", 7, 0, 0, nullptr},
    {"(1+2)*3", 9, 0, 0, nullptr},
    {"10-4-3", 3, 0, 0, nullptr},
    {"8/4/2", 1, 0, 0, nullptr},
    {"2^3^2", 64, 0, 0, nullptr},
    {"-2^2", 4, 0, 0, nullptr},
    {"2*-3", -6, 0, 0, nullptr},
    {"2 - -3", 5, 0, 0, nullptr},
    {"3+", 3, 0, 0, nullptr},
    {"*3", 0, 0, 0, nullptr},
    {"SIN(30)", 0.5, 1e-12, 0, nullptr},
    {"sqr(16)", 4, 0, 0, nullptr},
    {"Cos(60)", 0.5, 1e-12, 0, nullptr},
    {"tan(45)", 1, 1e-12, 0, nullptr},
    {"-sin(30)", -0.5, 1e-12, 0, nullptr},
    {"sin(30", 0, 0, k_err_missing_paren, k_text_missing_paren},
    {"(1+2", 0, 0, k_err_missing_paren, k_text_missing_paren},
    {"1+2)", 0, 0, k_err_extra_paren, k_text_extra_paren},
    {"7\\2", 0, 0, k_mismatch, k_text_not_a_number},
    {"5%", 0, 0, k_mismatch, k_text_not_a_number},
    {"abc", 0, 0, k_mismatch, k_text_not_a_number},
    {"1/0", 0, 0, k_div_zero, "Division by zero"},
    {"0/0", 0, 0, k_div_zero, "Division by zero"},
    {"0^-1", 0, 0, k_div_zero, "Division by zero"},
    {"1E308*10", 0, 0, k_overflow, "Overflow"},
    {"1E200^2", 0, 0, k_overflow, "Overflow"},
    {"sqr(-1)", 0, 0, k_invalid, "Invalid procedure call or argument"},
    {"(-8)^(1/3)", 0, 0, k_invalid, "Invalid procedure call or argument"},
    {"2^-1", 0.5, 0, 0, nullptr},
    // A closing parenthesis ends an operand: "+" and "-" after it are binary.
    {"(1+2)-3", 0, 0, 0, nullptr},
    {"sin(30)+1", 1.5, 1e-12, 0, nullptr},
    {"(2) - (5)", -3, 0, 0, nullptr},
    // Operands and signs.
    {"-(1+2)", -3, 0, 0, nullptr},
    {"+(2)", 2, 0, 0, nullptr},
    {"--3", 3, 0, 0, nullptr},
    {"- - - 3", -3, 0, 0, nullptr},
    {"()", 0, 0, 0, nullptr},
    {"sin( )", 0, 0, 0, nullptr},
    {"sin()", 0, 0, k_mismatch, k_text_not_a_number},
    {"sin (30)", 0, 0, k_mismatch, k_text_not_a_number},
    {"((((5))))", 5, 0, 0, nullptr},
    {" ( 1 + 2 ) * 3 ", 9, 0, 0, nullptr},
    {"3*(2+sqr(49))", 27, 0, 0, nullptr},
    {"1e5", 100000, 0, 0, nullptr},
    {"2.5E1*4", 100, 0, 0, nullptr},
    // The sign right after the "E" of a number is the exponent's, as the
    // number texts of doubles write it.
    {"1E+5", 100000, 0, 0, nullptr},
    {"5E-06*2", 1E-05, 0, 0, nullptr},
    {"3-1E+2", -97, 0, 0, nullptr},
    {"1e-3+1", 1.001, 0, 0, nullptr},
    {"2.E+1", 20, 0, 0, nullptr},
    {".5e+1-1", 4, 0, 0, nullptr},
    {"-1E+16/1E+16", -1, 0, 0, nullptr},
    {"(1E+2)+sqr(1E+4)", 200, 0, 0, nullptr},
    {"2^1E+1", 1024, 0, 0, nullptr},
    {"1E+-5", 0, 0, k_mismatch, k_text_not_a_number},
    {"1e^-3", 0, 0, k_mismatch, k_text_not_a_number},
    {"2.5E1^-1", 0.04, 0, 0, nullptr},
    {"1E- 5", 0, 0, k_mismatch, k_text_not_a_number},
    {"1E +5", 0, 0, k_mismatch, k_text_not_a_number},
    // Only after a digit or "." is the "E" an exponent's.
    {"E+5", 0, 0, k_mismatch, k_text_not_a_number},
    {"(1)E+5", 0, 0, k_mismatch, k_text_not_a_number},
    {"1E+", 0, 0, k_mismatch, k_text_not_a_number},
    {"1.5.2", 0, 0, k_mismatch, k_text_not_a_number},
    {"1 2", 0, 0, k_mismatch, k_text_not_a_number},
    {"2(3)", 0, 0, k_mismatch, k_text_not_a_number},
    {"1e400", 0, 0, k_overflow, k_text_not_a_number},
    // The inside of a group whose "(" closes early starts with a ")".
    {"(1)(2)", 0, 0, k_err_extra_paren, k_text_extra_paren},
    {"sin(1)(2)", 0, 0, k_err_extra_paren, k_text_extra_paren},
    // Error order: parentheses first, then right before left, then the
    // operation.
    {"1/0+abc", 0, 0, k_mismatch, k_text_not_a_number},
    {"abc+1/0", 0, 0, k_div_zero, "Division by zero"},
    {"abc*(1", 0, 0, k_err_missing_paren, k_text_missing_paren},
    {"1/0+(2", 0, 0, k_err_missing_paren, k_text_missing_paren},
    {"(1))+((2", 0, 0, k_err_extra_paren, k_text_extra_paren},
    {")(", 0, 0, k_err_extra_paren, k_text_extra_paren},
    {"(()", 0, 0, k_err_missing_paren, k_text_missing_paren},
    {"(1)(2)+1/0", 0, 0, k_div_zero, "Division by zero"},
    {"1/0+(1)(2)", 0, 0, k_err_extra_paren, k_text_extra_paren},
    {"1/(2-2)*x", 0, 0, k_mismatch, k_text_not_a_number},
};

// Each case is first compared with the reference, then with the table; a tolerance of 0 demands an
// exact match, and an error must also carry the source "Pilko".
TEST_F(Evaluator, EdgeCasesGiveTheSameOutcomeInBothImplementations) {
  for (const Case& c : k_cases) {
    const Outcome got = production(c.expr);
    const Outcome want_ref = reference(c.expr);
    EXPECT_TRUE(same(got, want_ref))
        << c.expr << ": production " << got << ", reference " << want_ref;
    if (c.number == 0) {
      ASSERT_TRUE(got.ok) << c.expr << ": " << got;
      if (c.tolerance == 0) {
        EXPECT_EQ(got.value, c.value) << c.expr;
      } else {
        EXPECT_NEAR(got.value, c.value, c.tolerance) << c.expr;
      }
    } else {
      ASSERT_FALSE(got.ok) << c.expr << ": " << got;
      EXPECT_EQ(got.number, c.number) << c.expr;
      EXPECT_EQ(got.description, c.description) << c.expr;
      EXPECT_EQ(got.source, "Pilko") << c.expr;
    }
  }
}

TEST_F(Evaluator, ParenthesisErrorsCarryTheObjectErrorNumbers) {
  EXPECT_EQ(k_err_extra_paren, -2147220503);
  EXPECT_EQ(k_err_missing_paren, -2147220502);
}

// A sign with no operand applies to 0, so "-" gives -0 and "--" gives +0, which only the bit
// comparison can tell apart.
TEST_F(Evaluator, SignsProduceSignedZero) {
  EXPECT_EQ(bits(evaluate_expression("-")), bits(-0.0));
  EXPECT_EQ(bits(evaluate_expression("--")), bits(0.0));
  EXPECT_EQ(bits(evaluate_expression("-0")), bits(-0.0));
}

// With a comma decimal point "1,5" is 1.5 and "." still counts as a decimal point, so "1,5,5"
// fails; with comma grouping "1,000" is a thousand; outside those scopes the fixture's locale
// rejects "1,5", and a currency sign before or after a number is accepted only while that locale
// is active.
TEST_F(Evaluator, OperandsFollowTheUserLocale) {
  {
    test::Scoped_Number_Locale comma(',', '.');
    EXPECT_EQ(evaluate_expression("1,5+1"), 2.5);
    // The keypad's "." is a decimal point too.
    EXPECT_EQ(evaluate_expression("1.5*2"), 3);
    EXPECT_EQ(production("1,5,5").number, k_mismatch);
  }
  {
    test::Scoped_Number_Locale grouping('.', ',');
    EXPECT_EQ(evaluate_expression("1,000+0.5"), 1000.5);
    EXPECT_EQ(production("1,5.5,5").number, k_mismatch);
  }
  EXPECT_EQ(production("1,5").number, k_mismatch);
  {
    test::Scoped_Number_Locale yuan("￥");
    EXPECT_EQ(evaluate_expression("￥5+2.5￥"), 7.5);
    EXPECT_EQ(evaluate_expression("-￥5*2"), -10);
    EXPECT_EQ(reference("￥5+2.5￥").value, 7.5);
  }
  EXPECT_EQ(production("￥5").number, k_mismatch);
}

// Random texts over the evaluator's alphabet: mostly well-formed
// expressions with a few mutations, some plain character soup.
class Expression_Generator {
 public:
  // The same seed gives the same sequence of texts, so a failing input reproduces on every run.
  explicit Expression_Generator(uint32_t seed) : random_(seed) {}

  // One text in five is 0 to 15 soup pieces; the rest are generated expressions with 0 to 2
  // mutations, skipped once the text is empty.
  std::string next() {
    std::string s;
    if (pick(5) == 0) {
      const int length = pick(16);
      for (int k = 0; k < length; ++k) s += soup();
    } else {
      expression(&s, 0);
      const int mutations = pick(3);
      for (int k = 0; k < mutations && !s.empty(); ++k) mutate(&s);
    }
    return s;
  }

 private:
  // Returns 0 to n-1; n must be positive.
  int pick(int n) { return static_cast<int>(random_() % static_cast<uint32_t>(n)); }

  std::string soup() {
    static const char* const k_pieces[] = {"0", "1", "2",    "7",    "9",    ".", " ",  "+",
                                           "-", "*", "/",    "^",    "(",    ")", "\\", "%",
                                           "e", "E", "sin(", "SQR(", "cos(", "x", "  ", "0.5"};
    return k_pieces[pick(static_cast<int>(sizeof k_pieces / sizeof k_pieces[0]))];
  }

  void number(std::string* s) {
    static const char* const k_numbers[] = {"0",  "1",  "2",     "3",     "10",    "0.5",    "1.25",
                                            ".5", "7.", "1e3",   "2E-2",  "1e308", "1e-300", "4",
                                            "16", "90", "1E+16", "5E-06", "2.5e+3"};
    *s += k_numbers[pick(static_cast<int>(sizeof k_numbers / sizeof k_numbers[0]))];
  }

  void spaces(std::string* s) {
    if (pick(4) == 0) s->append(static_cast<size_t>(1 + pick(2)), ' ');
  }

  // Past depth 4 only a number is chosen, which ends the recursion; otherwise of eight outcomes
  // four give a number, one a sign, one a function call and two a parenthesised group.
  void operand(std::string* s, int depth) {
    spaces(s);
    const int kind = depth > 4 ? 0 : pick(8);
    if (kind < 4) {
      number(s);
    } else if (kind == 4) {
      *s += pick(2) ? "-" : "+";
      operand(s, depth + 1);
    } else if (kind == 5) {
      static const char* const k_functions[] = {"sin(", "COS(", "tan(", "Sqr("};
      *s += k_functions[pick(4)];
      expression(s, depth + 1);
      *s += ')';
    } else {
      *s += '(';
      expression(s, depth + 1);
      *s += ')';
    }
    spaces(s);
  }

  void expression(std::string* s, int depth) {
    operand(s, depth);
    // Past depth 3 no operators are added; otherwise 0 to 3 operator-operand pairs follow the
    // first operand.
    const int more = depth > 3 ? 0 : pick(4);
    for (int k = 0; k < more; ++k) {
      static const char k_operators[] = "+-*/^";
      *s += k_operators[pick(5)];
      operand(s, depth + 1);
    }
  }

  void mutate(std::string* s) {
    // The position ranges over 0 to size inclusive so an insert can append; erase and replace skip
    // that end position.
    const size_t at = static_cast<size_t>(pick(static_cast<int>(s->size()) + 1));
    switch (pick(3)) {
      case 0:
        s->insert(at, soup());
        break;
      case 1:
        if (at < s->size()) s->erase(at, 1);
        break;
      default:
        // Only the first character of a soup piece is used, e.g. "s" from "sin(".
        if (at < s->size()) (*s)[at] = soup()[0];
        break;
    }
  }

  std::mt19937 random_;
};

TEST_F(Evaluator, RandomExpressionsGiveTheSameOutcomeInBothImplementations) {
  // A fixed seed makes every run test the same 100000 inputs.
  Expression_Generator generator(20240611);
  int values = 0;
  int errors = 0;
  for (int k = 0; k < 100000; ++k) {
    const std::string expr = generator.next();
    const Outcome got = production(expr);
    const Outcome want = reference(expr);
    // Stops at the first mismatch and prints the input in quotes so leading and trailing blanks
    // show.
    ASSERT_TRUE(same(got, want)) << '"' << expr << "\": production " << got << ", reference "
                                 << want;
    (got.ok ? values : errors) += 1;
  }
  // Both kinds of outcome are well represented.
  EXPECT_GT(values, 25000);
  EXPECT_GT(errors, 10000);
}

// Inputs far beyond what the plain recursion survives finish, with exact
// results.
TEST_F(Evaluator, DeepAndLongInputsFinish) {
  const size_t k_depth = 100000;
  EXPECT_EQ(evaluate_expression(std::string(k_depth, '(') + "1" + std::string(k_depth, ')')), 1);
  // At the same depth, one "(" too many or one ")" too many still reports the parenthesis error,
  // not a crash.
  EXPECT_EQ(production(std::string(k_depth, '(') + "1").number, k_err_missing_paren);
  EXPECT_EQ(production(std::string(k_depth, '(') + "1" + std::string(k_depth + 1, ')')).number,
            k_err_extra_paren);

  std::string functions;
  for (size_t k = 0; k < k_depth; ++k) functions += "sqr(";
  functions += "1" + std::string(k_depth, ')');
  EXPECT_EQ(evaluate_expression(functions), 1);

  std::string nested;
  for (size_t k = 0; k < k_depth; ++k) nested += "1+(";
  nested += "1" + std::string(k_depth, ')');
  // k copies of "1+(" and a final 1 add k+1 ones: 100001.
  EXPECT_EQ(evaluate_expression(nested), static_cast<double>(k_depth + 1));

  std::string terms = "1";
  for (size_t k = 1; k < 100000; ++k) terms += "+1";
  EXPECT_EQ(evaluate_expression(terms), 100000);

  // A million signs is an even count, so as with "--3" the result stays +5.
  EXPECT_EQ(evaluate_expression(std::string(1000000, '-') + "5"), 5);

  // 10 MB: a sum of 5,000,001 ones, then one number of ten million digits.
  std::string sum;
  // Exactly the final size: 5000000 "1+" pairs are 10000000 characters, plus the last "1".
  sum.reserve(10 * 1000 * 1000 + 1);
  for (size_t k = 0; k < 5 * 1000 * 1000; ++k) sum += "1+";
  sum += "1";
  EXPECT_EQ(evaluate_expression(sum), 5000001);
  // Ten million nines exceed the double range and report the overflow number with the not-a-number
  // text, as "1e400" does.
  const Outcome huge = production(std::string(10 * 1000 * 1000, '9'));
  EXPECT_EQ(huge.number, k_overflow);
  EXPECT_EQ(huge.description, k_text_not_a_number);
  // A value below the smallest double gives 0 rather than an error.
  EXPECT_EQ(evaluate_expression("0." + std::string(10 * 1000 * 1000, '0') + "1"), 0);
}

}  // namespace
}  // namespace qz::pilko
