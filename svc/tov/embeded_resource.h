// Files carried inside the library's data, by path. The library registers
// the zipped configuration page under "/peer/config"; nothing in the library
// serves it, a host may.
#pragma once

#include <cstddef>
#include <map>
#include <string>

#include "common/singleton.h"

namespace qz::svc::tov {

class Embeded_Resource : public common::Singleton<Embeded_Resource> {
 public:
  struct Range {
    const unsigned char* data;
    size_t size;
  };

  // 0, or -1 when `path` is already registered (the first entry stays).
  // The bytes must live as long as the process (static data).
  int add(const std::string& path, const unsigned char* data, size_t size);
  // False when nothing is registered under `path`.
  bool find(const std::string& path, Range* range) const;

 private:
  std::map<std::string, Range> entries_;
};

// The zipped configuration page linked into the library.
Embeded_Resource::Range peer_config_archive();

}  // namespace qz::svc::tov
