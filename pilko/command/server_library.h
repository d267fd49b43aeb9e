// libpilko.so loaded the way a script host loads an in-process server:
// by its entry points only.
#pragma once

#include <string>

#include "pilko/platform/class_factory.h"
#include "pilko/platform/dispatch.h"
#include "pilko/platform/unknown.h"

namespace qz::pilko::command {

class Server_Library {
 public:
  Server_Library() = default;
  ~Server_Library();
  Server_Library(const Server_Library&) = delete;
  Server_Library& operator=(const Server_Library&) = delete;

  // dlopen and look up the four entry points. False with *error set.
  bool load(const std::string& path, std::string* error);

  // A new instance of `clsid` through DllGetClassObject and its class
  // factory, as a Dispatch reference the caller releases; null with *error
  // set on failure.
  platform::Dispatch* create(const platform::Guid& clsid, std::string* error);

  platform::Hresult register_server();
  platform::Hresult unregister_server();

 private:
  using Entry = platform::Hresult (*)();
  using Get_Class_Object = platform::Hresult (*)(const platform::Guid*, const platform::Guid*,
                                                 void**);
  void* handle_ = nullptr;
  Entry register_ = nullptr;
  Entry unregister_ = nullptr;
  Get_Class_Object get_class_object_ = nullptr;
};

// libpilko.so in the directory of the running program.
std::string default_library_path();

}  // namespace qz::pilko::command
