/*
 * Windows implementation of library loading and executable lookup, through LoadLibraryA,
 * GetProcAddress and GetModuleFileNameA.
 */
#include "module_library.h"

#include <windows.h>

namespace qz::host {

const char* const k_module_file_name = "tov.dll";

void* open_library(const std::string& path, std::string* error) {
  HMODULE library = ::LoadLibraryA(path.c_str());
  if (library == nullptr) {
    *error = "cannot load module " + path + ": error " + std::to_string(::GetLastError());
  }
  return reinterpret_cast<void*>(library);
}

void* find_symbol(void* library, const char* name) {
  return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(library), name));
}

void close_library(void* library) { ::FreeLibrary(static_cast<HMODULE>(library)); }

std::string executable_folder() {
  char self[MAX_PATH];
  const DWORD n = ::GetModuleFileNameA(nullptr, self, sizeof self);
  // A result equal to the buffer size means the path was truncated, so the folder is reported as
  // unknown.
  if (n == 0 || n >= sizeof self) return std::string();
  std::string folder(self, n);
  // Either separator may end the folder; without one, the result is empty.
  const size_t slash = folder.find_last_of("\\/");
  folder.erase(slash == std::string::npos ? 0 : slash + 1);
  return folder;
}

bool file_exists(const std::string& path) {
  return ::GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

}  // namespace qz::host
