// The per-user registration of in-process classes: which library serves a
// class identifier, and under which program identifier ("LTov.clsTov")
// clients ask for it. It takes the place of the user's class registry.
//
// One text file, by default $XDG_CONFIG_HOME/pilko/com-classes.ini (or
// ~/.config/pilko/com-classes.ini), one section per class:
//
//   [{6B1D2F3A-8C4E-4A57-9E21-5D7C3B9A0F12}]
//   ProgID=LTov.clsTov
//   InprocServer=/usr/lib/pilko/libpilko.so
//   ThreadingModel=Apartment
//
// Updates rewrite the file through a temporary file and a rename, keeping
// every other section and line as it was.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "pilko/platform/guid.h"

namespace qz::pilko::platform {

struct Class_Registration {
  Guid clsid{};
  std::string prog_id;
  std::string server_path;
  std::string threading_model;
};

class Registration_File {
 public:
  // The default location; "" when neither XDG_CONFIG_HOME nor HOME is set.
  static std::string default_path();

  explicit Registration_File(std::string path) : path_(std::move(path)) {}
  const std::string& path() const { return path_; }

  // Adds the class or replaces its section. False with *error set when the
  // file cannot be read or written.
  bool add(const Class_Registration& registration, std::string* error) const;
  // Removes the class's section; true also when it was not registered.
  bool remove(const Guid& clsid, std::string* error) const;
  // The registration under `prog_id` (letter case ignored), if any.
  std::optional<Class_Registration> find(std::string_view prog_id) const;

 private:
  std::string path_;
};

}  // namespace qz::pilko::platform
