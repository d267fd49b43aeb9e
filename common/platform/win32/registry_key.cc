/*
 * Reads the settings of one key under HKEY_CURRENT_USER into values_ when open runs. Only REG_SZ
 * texts and 4-byte REG_DWORD numbers are kept; entries of other types or that are too long are
 * skipped. get_string and get_dword answer from that copy by scanning every entry with a
 * case-insensitive name match, so they see nothing written to the registry after open.
 * default_file is empty and open's first argument is unused here.
 */
#include "common/platform/registry_key.h"

#include <windows.h>

#include <cstring>
#include <cwctype>
#include <vector>

#include "common/platform/utf16.h"

namespace qz::common::platform {
namespace {

// Value names and texts longer than this are not settings of ours.
constexpr DWORD k_max_name_units = 16383;  // the registry's own limit
// A value larger than this buffer makes its enumeration fail, and open skips it.
constexpr DWORD k_max_value_bytes = 1 << 16;

std::wstring wide(const std::string& text) {
  const std::u16string units = utf8_to_utf16(text);
  return std::wstring(units.begin(), units.end());
}

// wchar_t is 16 bits on Windows, so the units become char16_t unchanged.
std::string narrow(const wchar_t* text, size_t units) {
  return utf16_to_utf8(std::u16string(reinterpret_cast<const char16_t*>(text), units));
}

// Registry names compare without regard to case.
bool same_name(const std::string& a, const std::string& b) {
  const std::wstring wa = wide(a);
  const std::wstring wb = wide(b);
  // Names are compared unit by unit after towlower, so names of different UTF-16 lengths never
  // match.
  if (wa.size() != wb.size()) return false;
  for (size_t i = 0; i < wa.size(); ++i) {
    if (std::towlower(wa[i]) != std::towlower(wb[i])) return false;
  }
  return true;
}

}  // namespace

// Settings live in the registry, so no file backs them.
std::string Registry_Key::default_file() { return std::string(); }

bool Registry_Key::open(const std::string&, const std::string& key_path) {
  // Values are cleared first, so a failed open leaves none behind.
  values_.clear();
  HKEY key = nullptr;
  if (::RegOpenKeyExW(HKEY_CURRENT_USER, wide(key_path).c_str(), 0, KEY_ALL_ACCESS, &key) !=
      ERROR_SUCCESS) {
    return false;
  }
  std::vector<wchar_t> name(k_max_name_units + 1);
  std::vector<unsigned char> data(k_max_value_bytes);
  for (DWORD index = 0;; ++index) {
    // Both sizes are reset on each pass because RegEnumValueW overwrites them with the lengths it
    // returned. name_units comes back without the terminator.
    DWORD name_units = static_cast<DWORD>(name.size());
    DWORD type = 0;
    DWORD size = static_cast<DWORD>(data.size());
    const LSTATUS status =
        ::RegEnumValueW(key, index, name.data(), &name_units, nullptr, &type, data.data(), &size);
    if (status == ERROR_NO_MORE_ITEMS) break;
    if (status != ERROR_SUCCESS) continue;  // too long for a setting: skipped
    Value value{};
    if (type == REG_SZ) {
      // The stored text may or may not carry its terminator.
      size_t units = size / sizeof(wchar_t);
      const auto* text = reinterpret_cast<const wchar_t*>(data.data());
      size_t length = 0;
      while (length < units && text[length] != L'\0') ++length;
      value.is_string = true;
      value.text = narrow(text, length);
    } else if (type == REG_DWORD && size == sizeof(DWORD)) {
      DWORD number = 0;
      std::memcpy(&number, data.data(), sizeof number);
      value.is_string = false;
      value.number = number;
    } else {
      continue;  // another type: not a value of ours
    }
    values_[narrow(name.data(), name_units)] = value;
  }
  ::RegCloseKey(key);
  return true;
}

bool Registry_Key::get_string(const std::string& name, std::string* value) const {
  for (const auto& [stored, v] : values_) {
    // Values is scanned in map order, and the first entry of the wanted kind whose name matches
    // wins.
    if (v.is_string && same_name(stored, name)) {
      *value = v.text;
      return true;
    }
  }
  return false;
}

bool Registry_Key::get_dword(const std::string& name, uint32_t* value) const {
  for (const auto& [stored, v] : values_) {
    if (!v.is_string && same_name(stored, name)) {
      *value = v.number;
      return true;
    }
  }
  return false;
}

}  // namespace qz::common::platform
