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
HRESULT register_under(const Classes_Root& root, const std::wstring& server);
HRESULT unregister_under(const Classes_Root& root);
// Registers under `machine`; where that is refused, under `user`.
HRESULT register_with_fallback(const Classes_Root& machine, const Classes_Root& user,
                               const std::wstring& server);

}  // namespace qz::pilko::com
