// The host serves one descriptor per connection; the usual soft limit of
// 1024 would cap it far below what the machine allows.
#pragma once

#include <cstdint>
#include <string>

namespace qz::host {

// Raises the soft open-file limit to the hard limit. The limit now in force,
// or -1 with *error set when it could not be read or raised.
int64_t raise_open_file_limit(std::string* error);

}  // namespace qz::host
