// Once-per-process access to a class, through a link that can be re-pointed.
//
// instance() constructs the function-local static object on the first call
// that finds the link empty (destroyed at process exit) and points the link at
// it without ownership. Whatever the link points at is what instance()
// returns, so another object can stand in for the singleton (the host's
// Log_Manager, for example). instance() takes no lock: the first access must
// happen before other threads can reach the class.
#pragma once

#include "common/module_link.h"

namespace qz::common {

template <typename T>
class Singleton {
 public:
  static T* instance() {
    if (link_.get() == nullptr) {
      static T object;
      link_.reset(&object, false);
    }
    return link_.get();
  }

  static Module_Link<T>& link() { return link_; }

 protected:
  Singleton() = default;
  ~Singleton() = default;

 private:
  // Constant-initialised, so it is usable before any dynamic initialisation.
  static inline Module_Link<T> link_;
};

}  // namespace qz::common
