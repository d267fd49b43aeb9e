// The registry entries of the in-process server: both classes with their
// program identifiers, the server path with the apartment threading model,
// the type library and the dual interface. Windows build only.
//
// Written under HKEY_CLASSES_ROOT; where that is refused (no administrator
// rights) under HKEY_CURRENT_USER\Software\Classes, which Windows merges
// into the classes the user sees. Entries go into the registry view of the
// running process, so a 64-bit server lands in the 64-bit view.
#pragma once

#include <windows.h>

#include <string>

namespace qz::pilko::com {

// Writes every entry with `server` as the library's path. S_OK, or the
// failure (SELFREG_E_CLASS) after removing what was written.
HRESULT register_server(const std::wstring& server);
// Removes every entry register_server writes, from both places; S_OK also
// when nothing was registered.
HRESULT unregister_server();

// Where entries are written: a root key and the path of the classes under
// it ("" for HKEY_CLASSES_ROOT itself). Tests point it elsewhere.
struct Classes_Root {
  HKEY key;
  std::wstring path;
};

// Every value is written through this: the registry's own calls, or a
// test's, which can refuse where Wine does not (it grants every write to
// HKEY_CLASSES_ROOT, so the per-user path is otherwise never taken).
class Registry_Writer {
 public:
  virtual ~Registry_Writer() = default;
  // Creates `key` under `root` as needed and sets its value `name` (null
  // for the default value); a registry status.
  virtual LSTATUS set_value(const Classes_Root& root, const std::wstring& key, const wchar_t* name,
                            const std::wstring& value) const;
};

HRESULT register_under(const Classes_Root& root, const std::wstring& server,
                       const Registry_Writer& writer = Registry_Writer());
HRESULT unregister_under(const Classes_Root& root);
// Registers under `machine`; where that is refused (access denied, and
// nothing of it left behind), under `user`. Any other failure is final.
HRESULT register_with_fallback(const Classes_Root& machine, const Classes_Root& user,
                               const std::wstring& server,
                               const Registry_Writer& writer = Registry_Writer());
// Removes the entries from both places, whichever registration wrote
// them; keys that are not there count as removed.
HRESULT unregister_from(const Classes_Root& machine, const Classes_Root& user);

}  // namespace qz::pilko::com
