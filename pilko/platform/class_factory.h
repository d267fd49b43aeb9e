// The object that creates instances of one registered class, as
// DllGetClassObject hands it out.
#pragma once

#include "pilko/platform/dispatch_object.h"
#include "pilko/platform/unknown.h"

namespace qz::pilko::platform {

class Class_Factory : public Unknown {
 public:
  // Creates an instance and returns its interface `iid` in *out.
  // k_class_e_no_aggregation when `outer` is not null.
  virtual Hresult create_instance(Unknown* outer, const Guid& iid, void** out) = 0;
  // While locked the library reports that it cannot be unloaded.
  virtual Hresult lock_server(bool lock) = 0;

 protected:
  ~Class_Factory() = default;
};

// A factory for a class whose instances are made by `create` (a new object
// holding one reference, or null when out of memory). Lives as long as the
// library; its reference count is only nominal.
class Simple_Class_Factory final : public Class_Factory {
 public:
  using Create = Dispatch_Object* (*)();
  explicit constexpr Simple_Class_Factory(Create create) : create_(create) {}

  Hresult query_interface(const Guid& iid, void** out) override;
  uint32_t add_ref() override { return 2; }
  uint32_t release() override { return 1; }
  Hresult create_instance(Unknown* outer, const Guid& iid, void** out) override;
  Hresult lock_server(bool lock) override;

 private:
  Create create_;
};

}  // namespace qz::pilko::platform
