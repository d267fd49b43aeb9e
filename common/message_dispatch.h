// Turns a message from the host into a call on the module that handles it.
//
// Names are compared exactly and case-sensitively, in table order; the first
// match acts. A message whose required argument is missing (zero, null, or an
// empty buffer for "internal.put-config") matches nothing and yields 0, as
// does an unknown name. Results of the target pass back unchanged.
#pragma once

#include <cstdint>

#include "common/memory_block.h"

namespace qz::common {

// What the messages reach. The service implements it over its singletons;
// tests implement it to observe the dispatch alone.
class Message_Target {
 public:
  virtual ~Message_Target() = default;
  virtual int32_t pulse() = 0;
  virtual int32_t init(int32_t a, int32_t b) = 0;
  virtual int32_t start() = 0;
  virtual int32_t stop(int32_t flags) = 0;
  virtual int32_t fini() = 0;
  // `data` may be null; handle is the connection identifier; raw is the flag.
  virtual int32_t send(Memory_Block* data, intptr_t handle, intptr_t raw) = 0;
  virtual int32_t lock_handler(intptr_t handle) = 0;
  virtual int32_t unlock_handler(intptr_t handle) = 0;
  // `log_manager` is the host's Log_Manager, never null here.
  virtual int32_t use_log_manager(void* log_manager) = 0;
  // `out` is never null; format 0 has already become 1.
  virtual int32_t get_config(Memory_Block* out, int32_t format) = 0;
  // `data` is never null nor empty.
  virtual int32_t put_config(const Memory_Block* data) = 0;
};

int32_t dispatch_message(Message_Target& target, const char* name, void* data, void* out,
                         intptr_t arg, intptr_t handle);

}  // namespace qz::common
