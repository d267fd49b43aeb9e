#include "host/module_host.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cstring>

#include "common/little_endian.h"
#include "common/memory_block.h"

namespace qz::host {

namespace {

using common::Descriptor_Layout;
using common::get_le;
using common::put_le;

}  // namespace

Module_Host::~Module_Host() { unload(); }

bool Module_Host::load(const std::string& path, std::string* error) {
  library_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library_ == nullptr) {
    *error = "cannot load module " + path + ": " + dlerror();
    return false;
  }
  void* symbol = dlsym(library_, "ZEFStartup");
  if (symbol == nullptr) {
    *error = "module " + path + " has no export ZEFStartup";
    unload();
    return false;
  }
  startup_ = reinterpret_cast<Startup>(symbol);
  return true;
}

bool Module_Host::startup(common::Message_Callback host_callback, std::string* error) {
  const Descriptor_Layout layout = Descriptor_Layout::native();
  descriptor_.assign(layout.record_size(), 0);
  put_le(&descriptor_[Descriptor_Layout::k_flags], common::k_flag_host_drives, 4);
  put_le(&descriptor_[layout.host_callback()], reinterpret_cast<uintptr_t>(host_callback),
         layout.pointer_width);

  const int32_t result = startup_(descriptor_.data(), 0);
  if (result != 0) {
    *error = "ZEFStartup failed with " + std::to_string(result);
    return false;
  }
  module_callback_ = reinterpret_cast<common::Message_Callback>(static_cast<uintptr_t>(
      get_le(&descriptor_[Descriptor_Layout::k_callback], layout.pointer_width)));
  if (module_callback_ == nullptr) {
    *error = "ZEFStartup returned no message callback";
    return false;
  }
  return true;
}

int32_t Module_Host::send(const char* name, void* data, void* out, intptr_t arg,
                          intptr_t handle) {
  return module_callback_(name, data, out, arg, handle);
}

int32_t Module_Host::put_config(const std::string& document) {
  common::Memory_Block block;
  block.wrap(const_cast<char*>(document.data()), static_cast<int32_t>(document.size()));
  block.end = block.start + document.size();
  return send("internal.put-config", &block);
}

void Module_Host::unload() {
  module_callback_ = nullptr;
  startup_ = nullptr;
  if (library_ != nullptr) dlclose(library_);
  library_ = nullptr;
}

std::string default_module_path() {
  char self[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return "libtov.so";
  std::string path(self, static_cast<size_t>(n));
  const size_t slash = path.rfind('/');
  return path.substr(0, slash + 1) + "libtov.so";
}

}  // namespace qz::host
