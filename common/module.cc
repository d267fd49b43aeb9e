/*
 * Gives the base lifecycle operations neutral defaults. Each one returns 0 and changes nothing;
 * the name, state and tag are plain stored values, and the status text is empty.
 */
#include "common/module.h"

namespace qz::common {

int32_t Module::init(int32_t, int32_t) { return 0; }
int32_t Module::fini() { return 0; }
int32_t Module::start() { return 0; }
int32_t Module::stop(int32_t) { return 0; }
int32_t Module::run() { return 0; }
int32_t Module::reserved() { return 0; }
// A null name is stored as an empty string, so get_name never returns null.
void Module::set_name(const char* name) { name_ = name != nullptr ? name : ""; }
const char* Module::get_name() const { return name_.c_str(); }
int32_t Module::get_state() const { return state_; }
void Module::set_state(int32_t state) { state_ = state; }
int32_t Module::get_tag() const { return tag_; }
void Module::set_tag(int32_t tag) { tag_ = tag; }
int32_t Module::base_size() const { return static_cast<int32_t>(sizeof(Module)); }

std::ostream& Module::dump_status(std::ostream& out, int32_t verbosity) {
  return out << status_text(verbosity);
}

std::string Module::status_text(int32_t) { return std::string(); }

Module::~Module() = default;

}  // namespace qz::common
