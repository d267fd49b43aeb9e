#include "pilko/command/server_library.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cstdio>

namespace qz::pilko::command {

Server_Library::~Server_Library() {
  // The library stays mapped: static objects in it (the drawing reference,
  // a form) may still be alive, and unloading would leave them dangling.
}

bool Server_Library::load(const std::string& path, std::string* error) {
  handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) {
    *error = "cannot load " + path + ": " + dlerror();
    return false;
  }
  register_ = reinterpret_cast<Entry>(dlsym(handle_, "DllRegisterServer"));
  unregister_ = reinterpret_cast<Entry>(dlsym(handle_, "DllUnregisterServer"));
  get_class_object_ = reinterpret_cast<Get_Class_Object>(dlsym(handle_, "DllGetClassObject"));
  // The command never asks whether the library may be unloaded (it stays
  // mapped), but a server without DllCanUnloadNow is not a complete one.
  const bool can_unload = dlsym(handle_, "DllCanUnloadNow") != nullptr;
  if (register_ == nullptr || unregister_ == nullptr || !can_unload ||
      get_class_object_ == nullptr) {
    *error = path + " is not an in-process server (entry points missing)";
    return false;
  }
  return true;
}

platform::Dispatch* Server_Library::create(const platform::Guid& clsid, std::string* error) {
  char code[16];
  void* raw = nullptr;
  platform::Hresult hr = get_class_object_(&clsid, &platform::k_iid_class_factory, &raw);
  if (!platform::succeeded(hr) || raw == nullptr) {
    std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(hr));
    *error = "DllGetClassObject failed (" + std::string(code) + ")";
    return nullptr;
  }
  auto* factory = static_cast<platform::Class_Factory*>(raw);
  hr = factory->create_instance(nullptr, platform::k_iid_dispatch, &raw);
  factory->release();
  if (!platform::succeeded(hr) || raw == nullptr) {
    std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(hr));
    *error = "CreateInstance failed (" + std::string(code) + ")";
    return nullptr;
  }
  return static_cast<platform::Dispatch*>(raw);
}

platform::Hresult Server_Library::register_server() { return register_(); }
platform::Hresult Server_Library::unregister_server() { return unregister_(); }

std::string default_library_path() {
  char self[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return "libpilko.so";
  std::string path(self, static_cast<size_t>(n));
  const size_t slash = path.rfind('/');
  return (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + "libpilko.so";
}

}  // namespace qz::pilko::command
