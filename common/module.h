// Base of every long-lived component: a name, a numeric lifecycle state and a
// fixed set of virtual lifecycle operations. The base enforces nothing; each
// derived module checks get_state() at the top of its own operations.
#pragma once

#include <atomic>
#include <cstdint>
#include <ostream>
#include <string>

namespace qz::common {

// Lifecycle state codes shared by every module (4 and 7 are unused).
enum Module_State : int32_t {
  k_state_initialising = 0,
  k_state_initialised = 1,
  k_state_starting = 2,
  k_state_running = 3,
  k_state_stopping = 5,
  k_state_stopped = 6,
  k_state_uninitialised = 8,
};

class Module {
 public:
  Module() = default;
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;

  // The virtual operations keep this declaration order: objects of these
  // classes cross the library boundary and hosts call them by slot.
  virtual int32_t init(int32_t a, int32_t b);
  virtual int32_t fini();
  virtual int32_t start();
  virtual int32_t stop(int32_t flags);
  virtual int32_t run();
  virtual int32_t reserved();
  virtual void set_name(const char* name);
  virtual const char* get_name() const;
  virtual int32_t get_state() const;
  virtual void set_state(int32_t state);
  virtual int32_t get_tag() const;
  virtual void set_tag(int32_t tag);
  // Size in bytes of this base class: its fields and the table pointer.
  virtual int32_t base_size() const;
  // Writes status_text(verbosity) to `out` and returns it.
  virtual std::ostream& dump_status(std::ostream& out, int32_t verbosity);
  virtual std::string status_text(int32_t verbosity);
  virtual ~Module();

 private:
  // Worker threads read the state while the controlling thread changes it.
  std::atomic<int32_t> state_{k_state_uninitialised};
  int32_t tag_ = 0;
  std::string name_;
};

}  // namespace qz::common
