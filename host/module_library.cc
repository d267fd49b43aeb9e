/*
 * Linux implementation of library loading and executable lookup, using dlopen, readlink of
 * /proc/self/exe, and access.
 */
#include "module_library.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>

namespace qz::host {

const char* const k_module_file_name = "libtov.so";

void* open_library(const std::string& path, std::string* error) {
  // RTLD_NOW resolves every symbol at load time, so a missing one fails here.
  void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) *error = "cannot load module " + path + ": " + dlerror();
  return library;
}

void* find_symbol(void* library, const char* name) { return dlsym(library, name); }

void close_library(void* library) { dlclose(library); }

std::string executable_folder() {
  char self[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return std::string();
  std::string folder(self, static_cast<size_t>(n));
  // Keeps the trailing slash. With no slash, npos + 1 wraps to 0 and the folder comes out empty.
  folder.erase(folder.rfind('/') + 1);
  return folder;
}

bool file_exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

}  // namespace qz::host
