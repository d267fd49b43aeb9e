// Loads a service module, hands it a descriptor and talks to it through the
// message function it returns. Uses nothing but the public boundary header.
#pragma once

#include <zef/zef_module.h>

#include <cstdint>
#include <string>

namespace qz::host {

class Module_Host {
 public:
  Module_Host() = default;
  ~Module_Host();
  Module_Host(const Module_Host&) = delete;
  Module_Host& operator=(const Module_Host&) = delete;

  // Loads the library and finds its export. False with *error set on failure.
  bool load(const std::string& path, std::string* error);
  // Calls the export with version 0, a descriptor carrying flag 0x2, and
  // `host_callback`. False with *error set when the export fails or the
  // module hands back no callback.
  bool startup(Message_Callback host_callback, std::string* error);
  // Sends one message; the module's result.
  int32_t send(const char* name, void* data = nullptr, void* out = nullptr, intptr_t arg = 0,
               intptr_t handle = 0);
  // Sends "internal.put-config" with the text as the configuration document.
  int32_t put_config(const std::string& document);
  // Unloads the library; the module must have been finalised.
  void unload();

 private:
  void* library_ = nullptr;
  ZEF_Startup_Function startup_ = nullptr;
  Message_Callback module_callback_ = nullptr;
  // Lives as long as the module is loaded.
  Module_Descriptor descriptor_{};
};

// Where the module is looked for when no --module is given: next to the
// running executable, then in the installed module folder relative to it.
std::string default_module_path();

}  // namespace qz::host
