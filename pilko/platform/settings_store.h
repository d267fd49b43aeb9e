// The per-user application settings store: string values filed under an
// application name, a section and a key, as automation clients' GetSetting
// and SaveSetting expect them. Keys and sections match without regard to
// letter case.
//
// On Windows they are where the automation runtime keeps them: string
// values under the key <application>\<section> of
// HKEY_CURRENT_USER\Software\VB and VBA Program Settings (the "directory"
// below is that key's path under HKEY_CURRENT_USER).
//
// Elsewhere, one file per application,
// $XDG_CONFIG_HOME/pilko/settings/<application>.ini
// (or ~/.config/pilko/settings/<application>.ini):
//
//   [LTov]
//   FormTop=1200
//   DecNum=2
//
// Backslashes and line breaks in values are written as \\, \n and \r, and a
// leading blank as "\ "; blanks after "=" are not part of the value.
// Saving rewrites the file through a temporary file and a rename, keeping
// every other section and key.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qz::pilko::platform {

class Settings_Store {
 public:
  // The default folder (Windows: registry key); "" when neither
  // XDG_CONFIG_HOME nor HOME is set.
  static std::string default_directory();

  explicit Settings_Store(std::string directory = default_directory())
      : directory_(std::move(directory)) {}

  // The stored value, if any.
  std::optional<std::string> get(const std::string& application, const std::string& section,
                                 const std::string& key) const;
  // The stored value, or `fallback` when there is none.
  std::string get(const std::string& application, const std::string& section,
                  const std::string& key, const std::string& fallback) const;

  // Stores the values (replacing earlier ones of the same keys) in one
  // rewrite. False with *error set when the file cannot be written.
  bool save(const std::string& application, const std::string& section,
            const std::vector<std::pair<std::string, std::string>>& values,
            std::string* error) const;

  // The file (Windows: registry key) of an application.
  std::string file_of(const std::string& application) const;

 private:
  std::string directory_;
};

}  // namespace qz::pilko::platform
