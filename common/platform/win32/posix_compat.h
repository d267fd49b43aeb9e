// The few POSIX calls the portable code makes that mingw-w64 lacks, with
// their POSIX meaning. The Windows build includes this header ahead of every
// source (cmake/windows-deps.cmake), so the portable files need no #ifdef.
#pragma once

#ifdef __cplusplus

#include <direct.h>
#include <io.h>
#include <locale.h>
#include <stdlib.h>
#include <string.h>

// Flushes a descriptor's data to the disk.
inline int fsync(int fd) { return _commit(fd); }

// Locale objects for the C-locale number conversions.
typedef _locale_t locale_t;
#ifndef LC_ALL_MASK
#define LC_ALL_MASK LC_ALL
#endif
inline locale_t newlocale(int, const char* name, locale_t) { return _create_locale(LC_ALL, name); }
inline double strtod_l(const char* text, char** end, locale_t locale) {
  return _strtod_l(text, end, locale);
}

// Creates a folder named by `pattern` with its trailing XXXXXX replaced.
inline char* mkdtemp(char* pattern) {
  if (_mktemp_s(pattern, strlen(pattern) + 1) != 0 || _mkdir(pattern) != 0) return nullptr;
  return pattern;
}

#endif
