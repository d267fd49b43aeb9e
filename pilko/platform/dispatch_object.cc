/*
 * Keeps the component's unload counters, live objects and class-factory locks, in two atomics that
 * can_unload checks together. It also gives Dispatch_Object its interface lookup and an atomic
 * reference count that deletes the object at zero.
 */
#include "pilko/platform/dispatch_object.h"

namespace qz::pilko::platform {
namespace server_lifetime {
namespace {

std::atomic<int64_t> g_objects{0};
std::atomic<int64_t> g_locks{0};

}  // namespace

void object_created() { ++g_objects; }
void object_destroyed() { --g_objects; }
void lock(bool locked) {
  if (locked) {
    ++g_locks;
  } else if (g_locks.load() > 0) {
    --g_locks;
  }
}
bool can_unload() { return g_objects.load() == 0 && g_locks.load() == 0; }

}  // namespace server_lifetime

Hresult Dispatch_Object::query_interface(const Guid& iid, void** out) {
  if (out == nullptr) return k_e_pointer;
  // has_interface lets a subclass answer further interface ids, and every answer returns the same
  // Dispatch pointer.
  if (iid == k_iid_unknown || iid == k_iid_dispatch || has_interface(iid)) {
    add_ref();
    *out = static_cast<Dispatch*>(this);
    return k_s_ok;
  }
  *out = nullptr;
  return k_e_no_interface;
}

uint32_t Dispatch_Object::add_ref() { return ++references_; }

uint32_t Dispatch_Object::release() {
  const uint32_t left = --references_;
  if (left == 0) delete this;
  return left;
}

bool Dispatch_Object::has_interface(const Guid&) const { return false; }

}  // namespace qz::pilko::platform
