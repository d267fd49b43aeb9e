// The service module the host drives. Constructed by the library's export on
// first access, initialised by "internal.init", started by "internal.start",
// stopped by "internal.stop" and reset by "internal.fini".
//
// States: 8 -> 0 -> 1 (init), 1 -> 3 (start), 3 -> 5 -> 6 (stop), any -> 8
// (fini). Lifecycle operations arrive on the host's thread.
#pragma once

#include <atomic>
#include <cstdint>

#include "common/memory_block.h"
#include "common/message_callback.h"
#include "common/module.h"
#include "common/singleton.h"

namespace qz::svc::tov {

class Tov : public common::Module, public common::Singleton<Tov> {
 public:
  Tov();
  ~Tov() override;

  // 0, or -1 when the module is not uninitialised.
  int32_t init(int32_t a, int32_t b) override;
  // 0; a running module returns 0 at once; -1 when it was never initialised.
  int32_t start() override;
  // 0; returns at once in states 6 and 8.
  int32_t stop(int32_t flags) override;
  // 0; checks no state.
  int32_t fini() override;
  // Refreshes the heartbeat while running; 0.
  virtual int32_t pulse();

  // Connection operations of the host messages: 0, or -1 when no connection
  // has that identifier (unlock always 0).
  int32_t send(common::Memory_Block* data, intptr_t handle, intptr_t raw);
  int32_t lock_handler(intptr_t handle);
  int32_t unlock_handler(intptr_t handle);

  // The host's message function; replaced by every startup call. Read from
  // pool threads, hence atomic.
  void set_host_callback(common::Message_Callback callback) { host_callback_ = callback; }
  common::Message_Callback host_callback() const { return host_callback_; }

 private:
  std::atomic<common::Message_Callback> host_callback_{nullptr};
};

}  // namespace qz::svc::tov
