// Errors as automation clients see them: a number, the name of the component
// that raised it and a description. Inside the component they travel as the
// exception Automation_Error; at an object's dispatch boundary they become an
// Exception_Info record (dispatch.h) and never cross as exceptions.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

namespace qz::pilko::platform {

// Run-time error numbers of the automation platform, as scripts see them.
// runtime_error_text() gives the standard description of each.
enum Runtime_Error : int32_t {
  k_err_invalid_call = 5,       // "Invalid procedure call or argument"
  k_err_overflow = 6,           // "Overflow"
  k_err_out_of_memory = 7,      // "Out of memory"
  k_err_division_by_zero = 11,  // "Division by zero"
  k_err_type_mismatch = 13,     // "Type mismatch"
  k_err_object_not_set = 91,    // "Object variable or With block variable not set"
  k_err_no_such_member = 438,   // "Object doesn't support this property or method"
  k_err_automation = 440,       // "Automation error"
  k_err_wrong_arguments = 450,  // "Wrong number of arguments or invalid property assignment"
};

// The source of the errors that the automation layer itself raises.
inline constexpr char k_runtime_source[] = "Pilko";

// The standard description of a run-time error number; "Application-defined
// or object-defined error" for numbers not listed above.
const char* runtime_error_text(int32_t number);

class Automation_Error : public std::exception {
 public:
  Automation_Error(int32_t number, std::string source, std::string description);
  // A run-time error with its standard description.
  static Automation_Error runtime(int32_t number, std::string source);

  int32_t number() const { return number_; }
  const std::string& source() const { return source_; }
  const std::string& description() const { return description_; }
  const char* what() const noexcept override { return description_.c_str(); }

 private:
  int32_t number_;
  std::string source_;
  std::string description_;
};

}  // namespace qz::pilko::platform
