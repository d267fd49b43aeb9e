/*
 * Writes and removes the registry keys that let COM create clsTov and the drawing class, find the
 * type library and marshal _clsTov. entries builds the list of key, value-name and value triples
 * for one server path. register_under writes them through a Registry_Writer under one classes root
 * and rolls back on the first failure. unregister_under deletes the same keys but spares the
 * type-library keys that another platform's server still uses. The public entry points try the
 * machine-wide classes root first and fall back to the per-user root under Software\Classes only
 * when writing is denied.
 */
#include "pilko/com/registration.h"

#include <olectl.h>

#include <vector>

#include "pilko/ltov_ids.h"
#include "pilko/platform/wide_text.h"

namespace qz::pilko::com {
namespace {

// The type library's identifier and version (ltov.idl).
constexpr wchar_t k_libid[] = L"{6B1D2F3D-8C4E-4A57-9E21-5D7C3B9A0F12}";
constexpr wchar_t k_typelib_version[] = L"1.0";
constexpr wchar_t k_interface_name[] = L"_clsTov";
// The standard marshaller of dual interfaces described by a type library.
constexpr wchar_t k_universal_marshaler[] = L"{00020424-0000-0000-C000-000000000046}";
#ifdef _WIN64
constexpr wchar_t k_platform[] = L"win64";
#else
constexpr wchar_t k_platform[] = L"win32";
#endif

// The Guid as wide text, used to build CLSID and Interface key names.
std::wstring text_of(const platform::Guid& guid) { return platform::to_wide(guid.to_string()); }

std::wstring join(const std::wstring& a, const std::wstring& b) {
  // The machine root has an empty path, so its keys are used as given. The user root adds a
  // prefix: "CLSID\X" becomes "Software\Classes\CLSID\X".
  return a.empty() ? b : a + L"\\" + b;
}

struct Entry {
  std::wstring key;
  const wchar_t* name;  // null for the default value
  std::wstring value;
};

std::vector<Entry> entries(const std::wstring& server) {
  // Keeps the directory with its trailing separator: "C:\lib\ltov.dll" gives "C:\lib\". With no
  // separator, find_last_of returns npos, npos + 1 wraps to 0, and the folder is empty.
  const std::wstring folder = server.substr(0, server.find_last_of(L"\\/") + 1);
  const std::wstring tov = L"CLSID\\" + text_of(k_clsid_clsTov);
  const std::wstring drawing = L"CLSID\\" + text_of(k_clsid_Dxf_Drawing);
  const std::wstring tov_prog = platform::to_wide(k_prog_id);
  const std::wstring drawing_prog = platform::to_wide(k_prog_id_drawing);
  const std::wstring threading = platform::to_wide(k_threading_model);
  const std::wstring library = std::wstring(L"TypeLib\\") + k_libid + L"\\" + k_typelib_version;
  const std::wstring interface_key = L"Interface\\" + text_of(k_iid_clsTov);
  // Both classes point their InprocServer32 default value at the same server file and use the same
  // threading model. The type-library entry is filed under this build's platform only.
  return {
      {tov, nullptr, tov_prog},
      {tov + L"\\InprocServer32", nullptr, server},
      {tov + L"\\InprocServer32", L"ThreadingModel", threading},
      {tov + L"\\ProgID", nullptr, tov_prog},
      {tov + L"\\TypeLib", nullptr, k_libid},
      {tov + L"\\Version", nullptr, k_typelib_version},
      {tov_prog, nullptr, tov_prog},
      {tov_prog + L"\\CLSID", nullptr, text_of(k_clsid_clsTov)},
      {drawing, nullptr, drawing_prog},
      {drawing + L"\\InprocServer32", nullptr, server},
      {drawing + L"\\InprocServer32", L"ThreadingModel", threading},
      {drawing + L"\\ProgID", nullptr, drawing_prog},
      {drawing_prog, nullptr, drawing_prog},
      {drawing_prog + L"\\CLSID", nullptr, text_of(k_clsid_Dxf_Drawing)},
      {library, nullptr, platform::to_wide(k_project_name)},
      {library + L"\\0\\" + k_platform, nullptr, server},
      {library + L"\\FLAGS", nullptr, L"0"},
      {library + L"\\HELPDIR", nullptr, folder},
      {interface_key, nullptr, k_interface_name},
      {interface_key + L"\\ProxyStubClsid", nullptr, k_universal_marshaler},
      {interface_key + L"\\ProxyStubClsid32", nullptr, k_universal_marshaler},
      {interface_key + L"\\TypeLib", nullptr, k_libid},
      {interface_key + L"\\TypeLib", L"Version", k_typelib_version},
  };
}

bool has_subkeys(const Classes_Root& root, const std::wstring& path) {
  HKEY key = nullptr;
  // A key that cannot be opened, whether missing or unreadable, counts as having no subkeys.
  if (RegOpenKeyExW(root.key, join(root.path, path).c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
    return false;
  }
  DWORD subkeys = 0;
  const LSTATUS status = RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subkeys, nullptr,
                                          nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  RegCloseKey(key);
  return status == ERROR_SUCCESS && subkeys > 0;
}

// Deletes a key and everything below it; a key that is not there is fine.
bool remove_tree(const Classes_Root& root, const std::wstring& path) {
  const LSTATUS status = RegDeleteTreeW(root.key, join(root.path, path).c_str());
  // Treating missing keys as success lets unregistration run twice and lets a partial registration
  // be rolled back.
  return status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND ||
         status == ERROR_PATH_NOT_FOUND;
}

// Deletes a key when nothing is left below it.
bool remove_if_empty(const Classes_Root& root, const std::wstring& path) {
  // A key that still has subkeys is kept and reported as success; values stored on the key itself
  // do not keep it.
  if (has_subkeys(root, path)) return true;
  return remove_tree(root, path);
}

const Classes_Root k_machine_classes{HKEY_CLASSES_ROOT, L""};
// Per-user registrations live under Software\Classes, which Windows merges into HKEY_CLASSES_ROOT
// for that user.
const Classes_Root k_user_classes{HKEY_CURRENT_USER, L"Software\\Classes"};

}  // namespace

LSTATUS Registry_Writer::set_value(const Classes_Root& root, const std::wstring& path,
                                   const wchar_t* name, const std::wstring& value) const {
  HKEY key = nullptr;
  LSTATUS status = RegCreateKeyExW(root.key, join(root.path, path).c_str(), 0, nullptr, 0,
                                   KEY_SET_VALUE, nullptr, &key, nullptr);
  if (status != ERROR_SUCCESS) return status;
  // The REG_SZ size is in bytes and includes the terminating null: "1.0" is 4 wide characters, or
  // 8 bytes.
  status = RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                          static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(key);
  return status;
}

HRESULT register_under(const Classes_Root& root, const std::wstring& server,
                       const Registry_Writer& writer) {
  for (const Entry& entry : entries(server)) {
    const LSTATUS status = writer.set_value(root, entry.key, entry.name, entry.value);
    if (status != ERROR_SUCCESS) {
      // Rolls back whatever was written so far under this root; the rollback's own result is
      // ignored.
      unregister_under(root);
      // E_ACCESSDENIED is kept distinct so that register_with_fallback can retry per user; every
      // other failure becomes SELFREG_E_CLASS.
      return status == ERROR_ACCESS_DENIED ? E_ACCESSDENIED : SELFREG_E_CLASS;
    }
  }
  return S_OK;
}

HRESULT unregister_under(const Classes_Root& root) {
  const std::wstring library = std::wstring(L"TypeLib\\") + k_libid;
  const std::wstring version = library + L"\\" + k_typelib_version;
  // The && chain stops at the first failed deletion and leaves the later keys in place.
  bool ok = remove_tree(root, L"CLSID\\" + text_of(k_clsid_clsTov)) &&
            remove_tree(root, L"CLSID\\" + text_of(k_clsid_Dxf_Drawing)) &&
            remove_tree(root, platform::to_wide(k_prog_id)) &&
            remove_tree(root, platform::to_wide(k_prog_id_drawing)) &&
            // The type library is shared by the 32- and 64-bit servers: only
            // this one's platform goes, the rest when nothing is left.
            remove_tree(root, version + L"\\0\\" + k_platform) &&
            remove_if_empty(root, version + L"\\0");
  // has_subkeys is also false once \0 is gone, so the library and interface keys are removed when
  // no platform's server is left. Example: with only win32 registered, the win32 subkey goes, the
  // now-empty \0 goes, then the TypeLib and Interface keys go; with win64 also present, \0
  // survives and both stay.
  if (ok && !has_subkeys(root, version + L"\\0")) {
    ok = remove_tree(root, library) && remove_tree(root, L"Interface\\" + text_of(k_iid_clsTov));
  }
  return ok ? S_OK : SELFREG_E_CLASS;
}

HRESULT register_with_fallback(const Classes_Root& machine, const Classes_Root& user,
                               const std::wstring& server, const Registry_Writer& writer) {
  const HRESULT hr = register_under(machine, server, writer);
  // Only access denied triggers the per-user fallback; any other machine-wide failure is returned
  // as it is.
  if (hr != E_ACCESSDENIED) return hr;
  return register_under(user, server, writer) == S_OK ? S_OK : SELFREG_E_CLASS;
}

HRESULT unregister_from(const Classes_Root& machine, const Classes_Root& user) {
  const HRESULT from_machine = unregister_under(machine);
  // Both roots are cleaned even when the first one fails, because each call is its own statement.
  const HRESULT from_user = unregister_under(user);
  return from_machine == S_OK && from_user == S_OK ? S_OK : SELFREG_E_CLASS;
}

HRESULT register_server(const std::wstring& server) {
  return register_with_fallback(k_machine_classes, k_user_classes, server);
}

HRESULT unregister_server() { return unregister_from(k_machine_classes, k_user_classes); }

}  // namespace qz::pilko::com
