// Random tagged trees and a structural comparison, for round-trip tests of
// the tree codec and of the tree messages that carry it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "common/etag.h"

namespace qz::test {

// Fills `node` with a random value of a type that has a codec (0 to 7).
// Doubles are quarters below 10000, which six significant digits carry
// exactly; strings have no zero byte, which would end them.
inline void random_value(common::Etag& node, std::mt19937& random) {
  std::uniform_int_distribution<int> type(0, 7);
  std::uniform_int_distribution<int> byte(0, 255);
  std::uniform_int_distribution<int> printable(32, 126);
  std::uniform_int_distribution<int> size(0, 40);
  switch (type(random)) {
    case 0:
      node.set_null();
      break;
    case 1: {
      std::vector<unsigned char> bytes(static_cast<size_t>(size(random)));
      for (auto& b : bytes) b = static_cast<unsigned char>(byte(random));
      ASSERT_TRUE(node.set_blob(bytes.data(), bytes.size()));
      break;
    }
    case 2:
      node.set_uint8(static_cast<uint8_t>(random()));
      break;
    case 3:
      node.set_uint16(static_cast<uint16_t>(random()));
      break;
    case 4:
      node.set_uint32(static_cast<uint32_t>(random()));
      break;
    case 5:
      node.set_uint64((uint64_t{random()} << 32) | random());
      break;
    case 6: {
      std::string text(static_cast<size_t>(size(random)), ' ');
      for (auto& c : text) c = static_cast<char>(printable(random));
      ASSERT_TRUE(node.set_string(text, random() % 2 == 0));
      break;
    }
    case 7:
      node.set_double(static_cast<double>(static_cast<int32_t>(random() % 79999) - 39999) / 4);
      break;
  }
}

// Gives `node` a random value and, above `depth` 0, up to `fan_out` random
// children.
inline void random_tree(common::Etag& node, std::mt19937& random, int depth, int fan_out) {
  node.set_tag(static_cast<uint16_t>(random()));
  random_value(node, random);
  if (depth <= 0) return;
  const int children = static_cast<int>(random() % static_cast<unsigned>(fan_out + 1));
  for (int i = 0; i < children; ++i) {
    common::Etag* child = node.add_child(0);
    ASSERT_NE(child, nullptr);
    random_tree(*child, random, depth - 1, fan_out);
  }
}

// A tree of about `count` nodes: a root with lists of leaves.
inline void wide_tree(common::Etag& root, std::mt19937& random, int count) {
  int made = 1;
  while (made < count) {
    common::Etag* list = root.add_child(0x0401);
    list->set_null();
    ++made;
    for (int i = 0; i < 20 && made < count; ++i, ++made) {
      common::Etag* leaf = list->add_child(static_cast<uint16_t>(0x0200 + i % 10));
      random_value(*leaf, random);
    }
  }
}

// Tag, type, value, a string's utf8 flag and the children in order; the first
// difference as text, empty when the trees are the same.
inline std::string tree_difference(const common::Etag& a, const common::Etag& b,
                                   const std::string& path = "/") {
  std::ostringstream why;
  if (a.tag() != b.tag())
    why << path << ": tag " << a.tag() << " != " << b.tag();
  else if (a.type() != b.type())
    why << path << ": type " << int{a.type()} << " != " << int{b.type()};
  else if (a.integer() != b.integer())
    why << path << ": integer " << a.integer() << " != " << b.integer();
  else if (a.real() != b.real())
    why << path << ": double " << a.real() << " != " << b.real();
  else if (a.text() != b.text())
    why << path << ": bytes differ";
  // An empty string carries no mark either way, so its flag is not compared.
  else if (!a.text().empty() &&
           (a.flags() & common::Etag::k_flag_utf8) != (b.flags() & common::Etag::k_flag_utf8))
    why << path << ": utf8 flag differs";
  else if (a.child_count() != b.child_count())
    why << path << ": " << a.child_count() << " children != " << b.child_count();
  if (!why.str().empty()) return why.str();
  auto left = a.children().begin();
  auto right = b.children().begin();
  for (int i = 0; left != a.children().end(); ++left, ++right, ++i) {
    std::string inner = tree_difference(**left, **right, path + std::to_string(i) + "/");
    if (!inner.empty()) return inner;
  }
  return std::string();
}

}  // namespace qz::test
