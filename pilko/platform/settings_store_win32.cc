/*
 * Stores the settings as REG_SZ values under HKEY_CURRENT_USER. file_of gives the key path
 * directory_\application, and key_path appends the section to it. get asks for the value's size
 * first and then reads the value into a buffer of that size. save creates the key if needed and
 * writes each value in turn. Texts are converted between UTF-8 and UTF-16 on each call.
 */
#include "pilko/platform/settings_store.h"

#include <windows.h>

#include "pilko/platform/wide_text.h"

namespace qz::pilko::platform {
namespace {

// Values longer than this are not settings of ours.
constexpr DWORD k_max_value_bytes = 64 * 1024;

std::wstring key_path(const std::string& file, const std::string& section) {
  // The section is appended unchanged, so a backslash in it opens a deeper key.
  return to_wide(file + "\\" + section);
}

}  // namespace

std::string Settings_Store::default_directory() { return "Software\\VB and VBA Program Settings"; }

std::string Settings_Store::file_of(const std::string& application) const {
  std::string name;
  // Replacing backslashes keeps the application name at a single key level.
  for (char c : application) name += c == '\\' ? '_' : c;
  return directory_ + "\\" + name;
}

std::optional<std::string> Settings_Store::get(const std::string& application,
                                               const std::string& section,
                                               const std::string& key) const {
  if (directory_.empty()) return std::nullopt;
  const std::wstring path = key_path(file_of(application), section);
  const std::wstring name = to_wide(key);
  // The first RegGetValueW call passes no buffer and only reports the value's size in bytes. Sizes
  // above k_max_value_bytes are rejected.
  DWORD bytes = 0;
  // Registry names match without regard to letter case already.
  if (RegGetValueW(HKEY_CURRENT_USER, path.c_str(), name.c_str(), RRF_RT_REG_SZ, nullptr, nullptr,
                   &bytes) != ERROR_SUCCESS ||
      bytes > k_max_value_bytes) {
    return std::nullopt;
  }
  // Adds one spare character. For example, 10 bytes gives room for 6 wchar_t.
  std::wstring value(bytes / sizeof(wchar_t) + 1, L'\0');
  // The second call reads bytes as the buffer's capacity, so it is reset to the whole buffer. If
  // the value grew between the two calls, the call fails and get returns nullopt.
  bytes = static_cast<DWORD>(value.size() * sizeof(wchar_t));
  if (RegGetValueW(HKEY_CURRENT_USER, path.c_str(), name.c_str(), RRF_RT_REG_SZ, nullptr,
                   value.data(), &bytes) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  // Cuts the string at the first NUL, dropping the terminator and the spare space.
  value.resize(wcsnlen(value.c_str(), value.size()));
  return to_utf8(value);
}

std::string Settings_Store::get(const std::string& application, const std::string& section,
                                const std::string& key, const std::string& fallback) const {
  return get(application, section, key).value_or(fallback);
}

bool Settings_Store::save(const std::string& application, const std::string& section,
                          const std::vector<std::pair<std::string, std::string>>& values,
                          std::string* error) const {
  const std::wstring path = key_path(file_of(application), section);
  HKEY key = nullptr;
  LSTATUS status = RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_SET_VALUE,
                                   nullptr, &key, nullptr);
  if (status != ERROR_SUCCESS) {
    if (error != nullptr) {
      *error = "cannot write HKEY_CURRENT_USER\\" + to_utf8(path) + ": " +
               system_error_text(static_cast<unsigned long>(status));
    }
    return false;
  }
  // Stops at the first failed write. Values written before it stay stored.
  for (const auto& [name, value] : values) {
    const std::wstring wide_name = to_wide(name);
    const std::wstring wide_value = to_wide(value);
    // The size counts the terminating NUL, which REG_SZ data includes.
    status = RegSetValueExW(key, wide_name.c_str(), 0, REG_SZ,
                            reinterpret_cast<const BYTE*>(wide_value.c_str()),
                            static_cast<DWORD>((wide_value.size() + 1) * sizeof(wchar_t)));
    if (status != ERROR_SUCCESS) break;
  }
  // The key is closed on both paths, before any error is reported.
  RegCloseKey(key);
  if (status != ERROR_SUCCESS) {
    if (error != nullptr) {
      *error = "cannot write HKEY_CURRENT_USER\\" + to_utf8(path) + ": " +
               system_error_text(static_cast<unsigned long>(status));
    }
    return false;
  }
  return true;
}

}  // namespace qz::pilko::platform
