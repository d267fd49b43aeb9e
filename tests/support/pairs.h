// Key/value containers of any string types, as plain std::string pairs in
// their iteration order, for comparing against a table in a test.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace qz::test {

using Pairs = std::vector<std::pair<std::string, std::string>>;

template <typename Container>
Pairs pairs(const Container& container) {
  Pairs out;
  for (const auto& [key, value] : container) out.emplace_back(std::string(key), std::string(value));
  return out;
}

}  // namespace qz::test
