// Reference counting and interface lookup for objects that implement
// Dispatch, and the count of live objects and locks that tells whether the
// component's library may be unloaded.
#pragma once

#include <atomic>
#include <cstdint>

#include "pilko/platform/dispatch.h"

namespace qz::pilko::platform {

// Objects and class-factory locks that keep the library loaded.
namespace server_lifetime {
void object_created();
void object_destroyed();
void lock(bool locked);
// True when no object is alive and no lock is held.
bool can_unload();
}  // namespace server_lifetime

class Dispatch_Object : public Dispatch {
 public:
  // The creator holds the first reference.
  Dispatch_Object() = default;
  Dispatch_Object(const Dispatch_Object&) = delete;
  Dispatch_Object& operator=(const Dispatch_Object&) = delete;

  // Answers k_iid_unknown and k_iid_dispatch, then asks has_interface().
  Hresult query_interface(const Guid& iid, void** out) override;
  uint32_t add_ref() override;
  uint32_t release() override;

 protected:
  virtual ~Dispatch_Object() = default;
  // Further interfaces this object is (all through the Dispatch table).
  virtual bool has_interface(const Guid& iid) const;

 private:
  std::atomic<uint32_t> references_{1};
};

}  // namespace qz::pilko::platform
