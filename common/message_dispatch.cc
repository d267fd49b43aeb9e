/*
 * Maps a host message name onto the matching Message_Target call through a chain of exact string
 * comparisons. The first name that matches, and whose required argument is present, returns the
 * target's result; everything else falls through to 0.
 */
#include "common/message_dispatch.h"

#include <cstring>

namespace qz::common {

int32_t dispatch_message(Message_Target& target, const char* name, void* data, void* out,
                         intptr_t arg, intptr_t handle) {
  if (name == nullptr) return 0;
  auto is = [name](const char* message) { return std::strcmp(name, message) == 0; };

  if (is("internal.pulse")) return target.pulse();
  if (is("internal.init")) return target.init(0, 0);
  if (is("internal.start")) return target.start();
  // Both "internal.pre-stop" and "internal.stop" reach stop with flags 0.
  if (is("internal.pre-stop")) return target.stop(0);
  if (is("internal.stop")) return target.stop(0);
  if (is("internal.fini")) return target.fini();
  if (is("internal.send")) return target.send(static_cast<Memory_Block*>(data), handle, arg);
  if (handle != 0 && is("internal.lock-handler")) return target.lock_handler(handle);
  if (handle != 0 && is("internal.unlock-handler")) return target.unlock_handler(handle);
  if (arg != 0 && is("internal.logm")) {
    return target.use_log_manager(reinterpret_cast<void*>(arg));
  }
  if (out != nullptr && is("internal.get-config")) {
    // An arg of 0 asks for format 1. Any other arg is narrowed to 32 bits.
    return target.get_config(static_cast<Memory_Block*>(out),
                             arg == 0 ? 1 : static_cast<int32_t>(arg));
  }
  if (data != nullptr && is("internal.put-config")) {
    const auto* block = static_cast<const Memory_Block*>(data);
    if (block->start != nullptr && block->end != block->start) {
      // The result of put_config is not passed back: a non-empty block always yields 0.
      target.put_config(block);
      return 0;
    }
  }
  return 0;
}

}  // namespace qz::common
