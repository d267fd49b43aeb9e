// The expression evaluator written the plain way: re-scan the text at every
// level and recurse once per cut. Quadratic and stack-hungry, kept only to
// check the production evaluator against, value for value and error for
// error.
#pragma once

#include <string>

namespace qz::pilko::test {

double reference_evaluate(const std::string& expr);

}  // namespace qz::pilko::test
