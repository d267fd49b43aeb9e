/*
 * Implements the factory handed out for a class. It answers only the unknown and class-factory
 * interfaces, makes objects through the stored creator and passes locks on to server_lifetime.
 */
#include "pilko/platform/class_factory.h"

#include <new>

namespace qz::pilko::platform {

Hresult Simple_Class_Factory::query_interface(const Guid& iid, void** out) {
  if (out == nullptr) return k_e_pointer;
  if (iid == k_iid_unknown || iid == k_iid_class_factory) {
    *out = static_cast<Class_Factory*>(this);
    return k_s_ok;
  }
  *out = nullptr;
  return k_e_no_interface;
}

Hresult Simple_Class_Factory::create_instance(Unknown* outer, const Guid& iid, void** out) {
  if (out == nullptr) return k_e_pointer;
  *out = nullptr;
  if (outer != nullptr) return k_class_e_no_aggregation;
  Dispatch_Object* object = nullptr;
  try {
    object = create_();
  } catch (const std::bad_alloc&) {
    // A bad_alloc from the creator becomes k_e_out_of_memory, as a null result does, so no
    // exception leaves the call.
    return k_e_out_of_memory;
  }
  if (object == nullptr) return k_e_out_of_memory;
  const Hresult hr = object->query_interface(iid, out);
  object->release();  // the creator's reference; *out holds its own
  return hr;
}

Hresult Simple_Class_Factory::lock_server(bool lock) {
  server_lifetime::lock(lock);
  return k_s_ok;
}

}  // namespace qz::pilko::platform
