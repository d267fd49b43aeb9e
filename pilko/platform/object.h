// A counted reference to a late-bound object, with calls by member name
// that raise Automation_Error instead of returning result codes: the way
// script code talks to AutoCAD's objects.
#pragma once

#include <initializer_list>
#include <string_view>
#include <vector>

#include "pilko/platform/dispatch.h"
#include "pilko/platform/variant.h"

namespace qz::pilko::platform {

class Object {
 public:
  Object() = default;
  // Takes a new reference to `object` (may be null).
  explicit Object(Dispatch* object);
  // Adopts a reference the caller already owns.
  static Object adopt(Dispatch* object);
  // The object held by a value: an object reference, or "Nothing" for
  // empty; "Type mismatch" for anything else.
  static Object from(const Variant& value);

  Object(const Object& other);
  Object(Object&& other) noexcept;
  Object& operator=(const Object& other);
  Object& operator=(Object&& other) noexcept;
  ~Object();

  Dispatch* get() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }
  Variant value() const { return Variant(object_); }

  // Reads a property (arguments for an indexed one).
  Variant property(std::string_view name, std::initializer_list<Variant> args = {}) const;
  void set_property(std::string_view name, const Variant& value) const;
  // Calls a method; the callee may write back into `args`.
  Variant call(std::string_view name, std::vector<Variant>& args) const;
  Variant call(std::string_view name, std::initializer_list<Variant> args = {}) const;

 private:
  Variant invoke(std::string_view name, uint16_t kind, Variant* args, size_t count) const;

  Dispatch* object_ = nullptr;
};

}  // namespace qz::pilko::platform
