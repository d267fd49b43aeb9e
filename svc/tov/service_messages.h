// The module's side of the host boundary: the message callback whose address
// the export hands to the host, and the target that routes each message to
// the service's singletons.
#pragma once

#include <cstdint>

#include "common/message_callback.h"
#include "common/message_dispatch.h"

namespace qz::svc::tov {

class Service_Messages : public common::Message_Target {
 public:
  int32_t pulse() override;
  int32_t init(int32_t a, int32_t b) override;
  int32_t start() override;
  int32_t stop(int32_t flags) override;
  int32_t fini() override;
  int32_t send(common::Memory_Block* data, intptr_t handle, intptr_t raw) override;
  int32_t lock_handler(intptr_t handle) override;
  int32_t unlock_handler(intptr_t handle) override;
  int32_t use_log_manager(void* log_manager) override;
  int32_t get_config(common::Memory_Block* out, int32_t format) override;
  int32_t put_config(const common::Memory_Block* data) override;
};

// The callback handed to the host. Takes no lock; runs on the host's thread.
// Nothing throws across it: an escaping exception becomes -1.
int32_t ZEF_CALL message_callback(const char* name, void* data, void* out, intptr_t arg,
                                  intptr_t handle);

}  // namespace qz::svc::tov
