/*
 * Holds one counted reference to a Dispatch object and turns failing late-bound calls into thrown
 * Automation_Error. The pointer constructor and copies add a reference, adopt does not, and the
 * destructor and assignments release the one they drop. property, set_property and call all go
 * through invoke, which maps dispatch result codes to runtime error numbers.
 */
#include "pilko/platform/object.h"

#include <string>
#include <utility>

#include "pilko/platform/automation_error.h"

namespace qz::pilko::platform {
namespace {

[[noreturn]] void raise_runtime(int32_t number) {
  throw Automation_Error::runtime(number, k_runtime_source);
}

}  // namespace

Object::Object(Dispatch* object) : object_(object) {
  if (object_ != nullptr) object_->add_ref();
}

Object Object::adopt(Dispatch* object) {
  Object o;
  o.object_ = object;
  return o;
}

Object Object::from(const Variant& value) { return Object(value.to_object()); }

Object::Object(const Object& other) : Object(other.object_) {}

Object::Object(Object&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}

// Copying first takes the new reference before the old one is released, so self-assignment is
// harmless.
Object& Object::operator=(const Object& other) {
  Object copy(other);
  return *this = std::move(copy);
}

Object& Object::operator=(Object&& other) noexcept {
  if (this != &other) {
    Dispatch* old = std::exchange(object_, std::exchange(other.object_, nullptr));
    if (old != nullptr) old->release();
  }
  return *this;
}

Object::~Object() {
  if (object_ != nullptr) object_->release();
}

// A null object raises "object not set"; an exception result passes the callee's number, source
// and description through, known codes map to runtime errors, and any other code is reported as
// the raw result.
Variant Object::invoke(std::string_view name, uint16_t kind, Variant* args, size_t count) const {
  if (object_ == nullptr) raise_runtime(k_err_object_not_set);
  // Keep the object alive through the call even if the call drops the last
  // other reference to it.
  Object self(object_);
  Variant result;
  Exception_Info error;
  const Hresult hr = object_->invoke(name, kind, args, count, &result, &error);
  if (succeeded(hr)) return result;
  switch (hr) {
    case k_disp_e_exception:
      throw Automation_Error(error.number, std::move(error.source), std::move(error.description));
    case k_disp_e_member_not_found:
      raise_runtime(k_err_no_such_member);
    case k_disp_e_bad_param_count:
      raise_runtime(k_err_wrong_arguments);
    case k_disp_e_type_mismatch:
      raise_runtime(k_err_type_mismatch);
    case k_e_out_of_memory:
      raise_runtime(k_err_out_of_memory);
    default:
      throw Automation_Error(hr, k_runtime_source, runtime_error_text(k_err_automation));
  }
}

// Arguments are copied into a vector because invoke takes a writable array.
Variant Object::property(std::string_view name, std::initializer_list<Variant> args) const {
  std::vector<Variant> values(args);
  return invoke(name, k_invoke_get, values.data(), values.size());
}

void Object::set_property(std::string_view name, const Variant& value) const {
  Variant arg = value;
  invoke(name, k_invoke_put, &arg, 1);
}

Variant Object::call(std::string_view name, std::vector<Variant>& args) const {
  return invoke(name, k_invoke_method, args.data(), args.size());
}

Variant Object::call(std::string_view name, std::initializer_list<Variant> args) const {
  std::vector<Variant> values(args);
  return call(name, values);
}

}  // namespace qz::pilko::platform
