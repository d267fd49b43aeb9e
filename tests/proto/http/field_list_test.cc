/*
 * Exercises Field_List, a list of names and values that allocates from a pmr arena and keeps each
 * name at the place it was first set, and set_field on a Field_Map. set returns true when it adds
 * a new name and false when it replaces a value in place. Names compare exactly and
 * case-sensitively, and find returns a pointer to the value or nullptr. One test grows the list
 * past the point where an index takes over lookups.
 */
#include "proto/http/field_list.h"

#include <gtest/gtest.h>

#include <memory_resource>
#include <string>

#include "support/pairs.h"

namespace qz::proto::http {
namespace {

using test::pairs;
using test::Pairs;

TEST(Field_List, KeepsFirstSetOrderAndCurrentValues) {
  std::pmr::monotonic_buffer_resource arena;
  Field_List list(&arena);
  EXPECT_TRUE(list.set("A", "1"));
  EXPECT_TRUE(list.set("B", "2"));
  EXPECT_FALSE(list.set("A", "3"));
  EXPECT_TRUE(list.set("a", "4"));  // names are case-sensitive
  EXPECT_EQ(pairs(list), (Pairs{{"A", "3"}, {"B", "2"}, {"a", "4"}}));
  ASSERT_NE(list.find("B"), nullptr);
  EXPECT_EQ(*list.find("B"), "2");
  EXPECT_EQ(list.find("b"), nullptr);
  EXPECT_EQ(list.find("AB"), nullptr);
  EXPECT_EQ(list.find(""), nullptr);
}

// Past the point where the index takes over, lookups, updates and the order
// must stay what they were with the plain scan.
TEST(Field_List, ManyNamesAcrossTheIndexThreshold) {
  std::pmr::monotonic_buffer_resource arena;
  Field_List list(&arena);
  Pairs want;
  constexpr int k_names = 2000;
  // Each round adds name i and then updates name i/2, which already exists. So i=0 overwrites
  // X-Header-0 with "u0" just after adding it, and i=5 sets X-Header-2 to "u5". Name j ends up
  // holding "u" followed by 2j+1, or by 2j when 2j+1 is past the end.
  for (int i = 0; i < k_names; ++i) {
    const std::string name = "X-Header-" + std::to_string(i);
    ASSERT_TRUE(list.set(name, std::to_string(i)));
    want.emplace_back(name, std::to_string(i));
    // Updating an earlier name never appends.
    const std::string earlier = "X-Header-" + std::to_string(i / 2);
    ASSERT_FALSE(list.set(earlier, "u" + std::to_string(i)));
    want[static_cast<size_t>(i / 2)].second = "u" + std::to_string(i);
  }
  EXPECT_EQ(list.size(), static_cast<size_t>(k_names));
  EXPECT_EQ(pairs(list), want);
  for (int i = 0; i < k_names; i += 97) {
    const Text* value = list.find("X-Header-" + std::to_string(i));
    ASSERT_NE(value, nullptr) << i;
    EXPECT_EQ(std::string(*value), want[static_cast<size_t>(i)].second) << i;
  }
  EXPECT_EQ(list.find("X-Header-" + std::to_string(k_names)), nullptr);
}

TEST(Set_Field, InsertsOrReplaces) {
  Field_Map map;
  // The bool in the returned pair tells an insert from a replacement. pairs(map) lists keys in
  // sorted order, "a" before "k", unlike Field_List, which keeps the order names were first set.
  EXPECT_TRUE(set_field(map, "k", "1").second);
  EXPECT_FALSE(set_field(map, "k", "2").second);
  EXPECT_TRUE(set_field(map, "a", "").second);
  EXPECT_EQ(pairs(map), (Pairs{{"a", ""}, {"k", "2"}}));
}

}  // namespace
}  // namespace qz::proto::http
