/*
 * Keeps headers in a vector in first-set order, found by a byte-for-byte scan until set adds a
 * name beyond k_index_from; a map from name to position is then built once and kept current.
 */
#include "proto/http/field_list.h"

#include <cstring>
#include <tuple>

namespace qz::proto::http {

const Field_List::Entry* Field_List::locate(std::string_view name) const {
  // A non-empty index always covers every entry, so it alone decides.
  if (!index_.empty()) {
    const auto it = index_.find(name);
    return it == index_.end() ? nullptr : &entries_[it->second];
  }
  for (const Entry& entry : entries_) {
    if (entry.first.size() == name.size() &&
        std::memcmp(entry.first.data(), name.data(), name.size()) == 0) {
      return &entry;
    }
  }
  return nullptr;
}

const Text* Field_List::find(std::string_view name) const {
  const Entry* entry = locate(name);
  return entry == nullptr ? nullptr : &entry->second;
}

bool Field_List::set(std::string_view name, std::string_view value) {
  if (const Entry* entry = locate(name)) {
    const_cast<Entry*>(entry)->second.assign(value.data(), value.size());
    return false;
  }
  // Messages carry a handful of headers: skip the first small steps of growth.
  if (entries_.empty()) entries_.reserve(8);
  entries_.emplace_back(std::piecewise_construct, std::forward_as_tuple(name),
                        std::forward_as_tuple(value));
  const auto last = static_cast<uint32_t>(entries_.size() - 1);
  if (!index_.empty()) {
    index_.emplace(name, last);
  } else if (entries_.size() > k_index_from) {
    for (uint32_t i = 0; i <= last; ++i) index_.emplace(entries_[i].first, i);
  }
  return true;
}

}  // namespace qz::proto::http
