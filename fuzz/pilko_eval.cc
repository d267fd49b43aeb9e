// The expression evaluator against the plain recursive reference: both must
// reach the same value bit for bit, or the same first error. The number
// readers and the result formatter run on the same bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "pilko/evaluator.h"
#include "pilko/number_text.h"
#include "pilko/platform/automation_error.h"
#include "pilko/platform/number_conversion.h"
#include "pilko/reference_evaluator.h"

namespace {

struct Outcome {
  bool ok = false;
  uint64_t bits = 0;
  int32_t number = 0;
  std::string description;
};

template <typename Evaluate>
Outcome run(Evaluate evaluate, const std::string& text) {
  Outcome o;
  try {
    const double value = evaluate(text);
    std::memcpy(&o.bits, &value, sizeof o.bits);
    o.ok = true;
  } catch (const qz::pilko::platform::Automation_Error& e) {
    o.number = e.number();
    o.description = e.description();
  }
  return o;
}

// The reference re-scans at every level; keep its inputs small enough for
// its quadratic time and its recursion.
constexpr size_t k_reference_limit = 2048;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const Outcome got =
      run([](const std::string& s) { return qz::pilko::evaluate_expression(s); }, text);
  if (size <= k_reference_limit) {
    const Outcome want =
        run([](const std::string& s) { return qz::pilko::test::reference_evaluate(s); }, text);
    if (got.ok != want.ok || got.bits != want.bits || got.number != want.number ||
        got.description != want.description) {
      std::abort();
    }
  }
  if (got.ok) {
    double value;
    std::memcpy(&value, &got.bits, sizeof value);
    for (int decimals = 0; decimals <= 8; ++decimals) qz::pilko::FormatResult(value, decimals);
    qz::pilko::platform::double_to_text(value);
  }
  qz::pilko::leading_number(text);
  qz::pilko::platform::text_to_double(text);
  return 0;
}
