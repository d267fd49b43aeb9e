#include "svc/tov/tov.h"

#include "svc/tov/config.h"
#include "svc/tov/embeded_resource.h"

namespace qz::svc::tov {

using common::k_state_initialised;
using common::k_state_initialising;
using common::k_state_running;
using common::k_state_stopped;
using common::k_state_stopping;
using common::k_state_uninitialised;

Tov::Tov() = default;
Tov::~Tov() = default;

int32_t Tov::init(int32_t a, int32_t b) {
  if (get_state() != k_state_uninitialised) return -1;
  set_state(k_state_initialising);
  set_name("tov");
  if (Config::instance()->init(a, b) < 0) return -1;
  // Registered once per process; a later init finds it there already.
  const Embeded_Resource::Range page = peer_config_archive();
  Embeded_Resource::instance()->add("/peer/config", page.data, page.size);
  set_state(k_state_initialised);
  return 0;
}

int32_t Tov::start() {
  if (get_state() == k_state_running) return 0;
  // Starting needs the parts that init configured.
  if (get_state() != k_state_initialised && get_state() != k_state_stopped) return -1;
  set_state(k_state_running);
  return 0;
}

int32_t Tov::stop(int32_t) {
  const int32_t state = get_state();
  if (state == k_state_uninitialised || state == k_state_stopped) return 0;
  set_state(k_state_stopping);
  set_state(k_state_stopped);
  return 0;
}

int32_t Tov::fini() {
  set_state(k_state_uninitialised);
  return 0;
}

int32_t Tov::pulse() { return 0; }

// No connection registry is wired yet, so no identifier names a connection.
int32_t Tov::send(common::Memory_Block*, intptr_t, intptr_t) { return -1; }
int32_t Tov::lock_handler(intptr_t) { return -1; }
int32_t Tov::unlock_handler(intptr_t) { return 0; }

}  // namespace qz::svc::tov
