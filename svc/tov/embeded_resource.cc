/*
 * Maps paths to byte ranges in static data: add keeps the first range registered for a path, find
 * copies it out, and peer_config_archive returns the linked-in zipped page.
 */
#include "svc/tov/embeded_resource.h"

extern const unsigned char k_peer_config_zip[];
extern const size_t k_peer_config_zip_size;

namespace qz::svc::tov {

int Embeded_Resource::add(const std::string& path, const unsigned char* data, size_t size) {
  return entries_.emplace(path, Range{data, size}).second ? 0 : -1;
}

bool Embeded_Resource::find(const std::string& path, Range* range) const {
  const auto it = entries_.find(path);
  if (it == entries_.end()) return false;
  *range = it->second;
  return true;
}

Embeded_Resource::Range peer_config_archive() {
  return {k_peer_config_zip, k_peer_config_zip_size};
}

}  // namespace qz::svc::tov
