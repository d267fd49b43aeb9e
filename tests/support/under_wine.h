// Whether the test runs under Wine rather than Windows, for the few cases
// that Wine cannot serve (each says so when it skips).
#pragma once

#if defined(_WIN32)
#include <windows.h>
#endif

namespace qz::test {

inline bool under_wine() {
#if defined(_WIN32)
  // Wine's own ntdll has this export; Windows' never had.
  const HMODULE ntdll = ::GetModuleHandleA("ntdll.dll");
  return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
#else
  return false;
#endif
}

}  // namespace qz::test
