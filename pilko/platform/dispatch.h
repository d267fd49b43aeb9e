// Late binding: an object whose members are called by name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "pilko/platform/unknown.h"
#include "pilko/platform/variant.h"

namespace qz::pilko::platform {

enum Invoke_Kind : uint16_t {
  k_invoke_method = 1,
  k_invoke_get = 2,  // read a property
  k_invoke_put = 4,  // write a property: the value is the last argument
};

// An automation error as it crosses an object's boundary.
struct Exception_Info {
  int32_t number = 0;
  std::string source;
  std::string description;
};

class Dispatch : public Unknown {
 public:
  // Calls the member `name` (letter case is ignored). `kind` is a set of
  // Invoke_Kind bits: clients pass k_invoke_method | k_invoke_get when they
  // do not know whether the member is a method or a property. `args` are in
  // call order; the callee may write into them (arguments passed by
  // reference, such as out parameters). `result` may be null.
  //
  // Returns k_s_ok; k_disp_e_member_not_found; k_disp_e_bad_param_count;
  // k_disp_e_type_mismatch; or k_disp_e_exception with *error filled (when
  // `error` is not null). Never throws.
  virtual Hresult invoke(std::string_view name, uint16_t kind, Variant* args, size_t count,
                         Variant* result, Exception_Info* error) = 0;

 protected:
  ~Dispatch() = default;
};

}  // namespace qz::pilko::platform
