// The text fields of an HTTP message: the key-ordered maps of query
// parameters and pragma items, and the header list. Their nodes and arrays
// come from the message's arena.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory_resource>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qz::proto::http {

using Text = std::string;

// Orders texts by their bytes; lookups take any string-like key.
struct Text_Less {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const { return a < b; }
};

// Query parameters and pragma items: iterated in key order.
using Field_Map = std::pmr::map<Text, Text, Text_Less>;

// Headers: each name once, with its current value, in the order the names
// were first set (which is the order they are written in). Names compare
// case-sensitively.
//
// A message carries a handful of headers, so lookups scan the list; past
// k_index_from names an index takes over, so that a flood of distinct
// names costs O(n log n), not O(n^2).
class Field_List {
 public:
  using Entry = std::pair<Text, Text>;
  static constexpr size_t k_index_from = 16;

  // `arena` must outlive the list.
  explicit Field_List(std::pmr::memory_resource* arena) : entries_(arena), index_(arena) {}
  Field_List(const Field_List&) = delete;
  Field_List& operator=(const Field_List&) = delete;

  // The current value, or null.
  const Text* find(std::string_view name) const;
  // Sets the value; a new name goes to the end. True when the name is new.
  bool set(std::string_view name, std::string_view value);

  auto begin() const { return entries_.begin(); }
  auto end() const { return entries_.end(); }
  size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }

 private:
  const Entry* locate(std::string_view name) const;

  std::pmr::vector<Entry> entries_;
  std::pmr::map<Text, uint32_t, Text_Less> index_;
};

// map[key] = value without temporaries. Returns the entry and whether it is
// new.
template <typename Map>
std::pair<typename Map::iterator, bool> set_field(Map& map, std::string_view key,
                                                  std::string_view value) {
  auto it = map.lower_bound(key);
  if (it != map.end() && it->first == key) {
    it->second.assign(value.data(), value.size());
    return {it, false};
  }
  it = map.emplace_hint(it, std::piecewise_construct, std::forward_as_tuple(key),
                        std::forward_as_tuple(value));
  return {it, true};
}

}  // namespace qz::proto::http
