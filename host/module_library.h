// Loading a module library and finding its export: dlopen on Linux,
// LoadLibrary on Windows. The host's only platform-bound calls besides the
// event loop (host_events.h).
#pragma once

#include <string>

namespace qz::host {

// The library's file name as the build makes it: "libtov.so" or "tov.dll".
extern const char* const k_module_file_name;

// Loads the library; null with *error set on failure.
void* open_library(const std::string& path, std::string* error);
// The exported symbol, or null.
void* find_symbol(void* library, const char* name);
void close_library(void* library);

// The folder of the running executable, with its trailing separator; empty
// when unknown.
std::string executable_folder();
bool file_exists(const std::string& path);

}  // namespace qz::host
