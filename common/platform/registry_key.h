// The current user's settings key under HKEY_CURRENT_USER. On Windows it is
// the registry key itself, read through the registry API; the settings file
// named below is not used there. On Linux the values live in a per-user file
// in the registry export text format:
//
//   Windows Registry Editor Version 5.00
//
//   [HKEY_CURRENT_USER\Software\Marlo\ZefAcc]
//   "KvdPath"="C:\\Program Files\\zodido.exe"
//   "sdl-pac-hint"=dword:00000007
//
// Only the section named by the key is read. A value counts only with its
// type: a string ("...") or a 32-bit number (dword:XXXXXXXX). Lines that do
// not parse are skipped. The file may be UTF-8 (with or without a byte-order
// mark) or UTF-16LE with its mark, as registry editors write it.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace qz::common::platform {

class Registry_Key {
 public:
  // The settings file of the current user: $ZEF_SETTINGS_FILE when set, else
  // $XDG_CONFIG_HOME/marlo/registry.reg, else ~/.config/marlo/registry.reg.
  // Empty on Windows, where the registry holds the settings.
  static std::string default_file();

  // Reads the key `key_path` (e.g. "Software\\Marlo\\ZefAcc", under
  // HKEY_CURRENT_USER) from `file` (Linux) or the registry (Windows, opened
  // with full access). False when the file cannot be read or holds no such
  // section, or the key cannot be opened; the key is then empty.
  bool open(const std::string& file, const std::string& key_path);

  // The value as UTF-8 text; false when absent or not a string.
  bool get_string(const std::string& name, std::string* value) const;
  // False when absent or not a 32-bit number.
  bool get_dword(const std::string& name, uint32_t* value) const;

 private:
  struct Value {
    bool is_string;
    std::string text;
    uint32_t number;
  };
  std::map<std::string, Value> values_;
};

}  // namespace qz::common::platform
