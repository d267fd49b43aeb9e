/*
 * Maps the run-time error numbers declared with Automation_Error to their standard descriptions,
 * and builds errors that carry those descriptions.
 */
#include "pilko/platform/automation_error.h"

#include <utility>

namespace qz::pilko::platform {

const char* runtime_error_text(int32_t number) {
  switch (number) {
    case k_err_invalid_call:
      return "Invalid procedure call or argument";
    case k_err_overflow:
      return "Overflow";
    case k_err_out_of_memory:
      return "Out of memory";
    case k_err_division_by_zero:
      return "Division by zero";
    case k_err_type_mismatch:
      return "Type mismatch";
    case k_err_object_not_set:
      return "Object variable or With block variable not set";
    case k_err_no_such_member:
      return "Object doesn't support this property or method";
    case k_err_automation:
      return "Automation error";
    case k_err_wrong_arguments:
      return "Wrong number of arguments or invalid property assignment";
    // Any number outside the enum, application-specific ones included, falls back to this generic
    // text.
    default:
      return "Application-defined or object-defined error";
  }
}

Automation_Error::Automation_Error(int32_t number, std::string source, std::string description)
    : number_(number), source_(std::move(source)), description_(std::move(description)) {}

Automation_Error Automation_Error::runtime(int32_t number, std::string source) {
  // The static text becomes the error's own std::string, so the error holds no pointer into the
  // switch's literals.
  return Automation_Error(number, std::move(source), runtime_error_text(number));
}

}  // namespace qz::pilko::platform
