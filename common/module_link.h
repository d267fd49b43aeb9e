// A pointer to another object plus a flag saying whether the link owns it.
// Modules hold one another through links so that a module can either own a
// part (created for it) or borrow one that lives elsewhere (a singleton, a
// settings record, another module's registry).
#pragma once

#include <utility>

namespace qz::common {

template <typename T>
class Module_Link {
 public:
  constexpr Module_Link() = default;
  Module_Link(T* object, bool owned) : object_(object), owned_(owned) {}
  ~Module_Link() { reset(nullptr, false); }

  Module_Link(const Module_Link&) = delete;
  Module_Link& operator=(const Module_Link&) = delete;
  Module_Link(Module_Link&& other) noexcept
      : object_(std::exchange(other.object_, nullptr)), owned_(std::exchange(other.owned_, false)) {}
  Module_Link& operator=(Module_Link&& other) noexcept {
    if (this != &other) {
      reset(nullptr, false);
      object_ = std::exchange(other.object_, nullptr);
      owned_ = std::exchange(other.owned_, false);
    }
    return *this;
  }

  // Destroys the current object first when the link owns it (through its
  // virtual destructor for a module), then points at `object`. A borrowed
  // object must outlive its use through the link.
  void reset(T* object, bool owned) {
    T* old = object_;
    const bool old_owned = owned_;
    object_ = object;
    owned_ = owned;
    if (old_owned && old != object) delete old;
  }

  T* get() const { return object_; }
  bool owned() const { return owned_; }
  T* operator->() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }

 private:
  T* object_ = nullptr;
  bool owned_ = false;
};

}  // namespace qz::common
