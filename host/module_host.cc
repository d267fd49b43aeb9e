/*
 * Drives one service module through the boundary header. load opens the library and resolves the
 * startup export, and startup fills a descriptor and keeps the module's message function. send and
 * put_config then call that function. unload clears the library handle and both pointers, and the
 * destructor calls it, so the library is closed on every path.
 */
#include "module_host.h"

#include <cstring>

#include "module_library.h"

namespace qz::host {

Module_Host::~Module_Host() { unload(); }

bool Module_Host::load(const std::string& path, std::string* error) {
  library_ = open_library(path, error);
  if (library_ == nullptr) return false;
  void* symbol = find_symbol(library_, ZEF_STARTUP_SYMBOL);
  if (symbol == nullptr) {
    *error = "module " + path + " has no export " ZEF_STARTUP_SYMBOL;
    // Closes the library just opened, so a failed load leaves nothing loaded.
    unload();
    return false;
  }
  startup_ = reinterpret_cast<ZEF_Startup_Function>(symbol);
  return true;
}

bool Module_Host::startup(Message_Callback host_callback, std::string* error) {
  // Zeroed before each call, so no field from an earlier startup survives.
  descriptor_ = Module_Descriptor{};
  descriptor_.flags = ZEF_FLAG_HOST_DRIVES;
  descriptor_.host_callback = host_callback;
  const int32_t result = startup_(&descriptor_, 0);
  if (result != 0) {
    *error = "ZEFStartup failed with " + std::to_string(result);
    return false;
  }
  module_callback_ = descriptor_.callback;
  if (module_callback_ == nullptr) {
    *error = "ZEFStartup returned no message callback";
    return false;
  }
  return true;
}

int32_t Module_Host::send(const char* name, void* data, void* out, intptr_t arg, intptr_t handle) {
  return module_callback_(name, data, out, arg, handle);
}

int32_t Module_Host::put_config(const std::string& document) {
  Memory_Block block{};
  // The block only borrows the string's bytes. With owned 0 the module may not free or resize
  // them, and capacity equals length: a 20-byte document gives end at start + 20 and capacity 20.
  block.block = block.start = const_cast<char*>(document.data());
  block.end = block.start + document.size();
  block.capacity = static_cast<int32_t>(document.size());
  block.owned = 0;
  return send(ZEF_MSG_PUT_CONFIG, &block);
}

void Module_Host::unload() {
  module_callback_ = nullptr;
  startup_ = nullptr;
  if (library_ != nullptr) close_library(library_);
  library_ = nullptr;
}

std::string default_module_path() {
  const std::string folder = executable_folder();
  if (folder.empty()) return k_module_file_name;
  // The build tree keeps the module beside the program; an installation
  // keeps it in the module folder under the library directory.
  const std::string beside = folder + k_module_file_name;
  if (file_exists(beside)) return beside;
  const std::string installed = folder + ZEF_MODULE_DIR_FROM_BIN "/" + k_module_file_name;
  if (file_exists(installed)) return installed;
  // The build-tree path is returned even when it is missing, so the load error names it.
  return beside;
}

}  // namespace qz::host
