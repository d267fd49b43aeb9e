#include "svc/tov/service_messages.h"

#include <cstdio>
#include <exception>
#include <string>

#include "common/log_manager.h"
#include "svc/tov/config.h"
#include "svc/tov/tov.h"

namespace qz::svc::tov {

// Each message obtains the singleton afresh: the host may have re-pointed it.
int32_t Service_Messages::pulse() { return Tov::instance()->pulse(); }
int32_t Service_Messages::init(int32_t a, int32_t b) { return Tov::instance()->init(a, b); }
int32_t Service_Messages::start() { return Tov::instance()->start(); }
int32_t Service_Messages::stop(int32_t flags) { return Tov::instance()->stop(flags); }
int32_t Service_Messages::fini() { return Tov::instance()->fini(); }

int32_t Service_Messages::send(common::Memory_Block* data, intptr_t handle, intptr_t raw) {
  return Tov::instance()->send(data, handle, raw);
}

int32_t Service_Messages::lock_handler(intptr_t handle) {
  return Tov::instance()->lock_handler(handle);
}

int32_t Service_Messages::unlock_handler(intptr_t handle) {
  return Tov::instance()->unlock_handler(handle);
}

// The host's object stands in for the singleton from now on. It stays the
// host's: the link does not own it, and the library's own instance is kept.
int32_t Service_Messages::use_log_manager(void* log_manager) {
  common::Log_Manager::link().reset(static_cast<common::Log_Manager*>(log_manager), false);
  return 0;
}

// Every key, "name" and "value" only.
int32_t Service_Messages::get_config(common::Memory_Block* out, int32_t format) {
  return Config::instance()->save_buffer(out, format, common::k_config_name_value_only,
                                         std::string());
}

// The host learns nothing of a put that does not parse: it changes nothing.
int32_t Service_Messages::put_config(const common::Memory_Block* data) {
  Config::instance()->load_buffer(data, common::k_config_xml, 0);
  return 0;
}

int32_t ZEF_CALL message_callback(const char* name, void* data, void* out, intptr_t arg,
                                  intptr_t handle) {
  const char* shown = name != nullptr ? name : "(null)";
  try {
    Service_Messages target;
    return common::dispatch_message(target, name, data, out, arg, handle);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tov: message %s: error: %s\n", shown, e.what());
  } catch (...) {
    std::fprintf(stderr, "tov: message %s: error: unknown exception\n", shown);
  }
  return -1;
}

}  // namespace qz::svc::tov
