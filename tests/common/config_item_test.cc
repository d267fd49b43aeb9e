/*
 * Tests Config_Item, which binds a configuration name to a caller's variable: strict whole-text
 * integer parsing for each integer width, rendering back to text, type names and metadata
 * defaults, and the base and owning string items.
 */
#include "common/config_item.h"

#include <gtest/gtest.h>

#include <string>

namespace qz::common {
namespace {

// Each text is parsed into all three widths, and a text that is not a whole decimal number within
// the target's range stores 0. "65536" gives 65536 for both 32-bit types but 0 for uint16_t; one
// sign and leading zeros are accepted, while blanks, hex and fractions are not.
TEST(Config_Item, WholeTextIntegerConversion) {
  static const struct {
    const char* text;
    int32_t as_int32;
    uint16_t as_uint16;
    uint32_t as_uint32;
  } k_cases[] = {
      {"0", 0, 0, 0},
      {"8909", 8909, 8909, 8909},
      {"+5", 5, 5, 5},
      {"-1", -1, 0, 0},  // out of range for the unsigned types
      {"65535", 65535, 65535, 65535},
      {"65536", 65536, 0, 65536},
      {"2147483647", 2147483647, 0, 2147483647u},
      {"2147483648", 0, 0, 2147483648u},
      {"-2147483648", INT32_MIN, 0, 0},
      {"4294967295", 0, 0, 4294967295u},
      {"4294967296", 0, 0, 0},
      {"", 0, 0, 0},
      {" 1", 0, 0, 0},
      {"1 ", 0, 0, 0},
      {"abc", 0, 0, 0},
      {"12abc", 0, 0, 0},
      {"0x10", 0, 0, 0},
      {"1.5", 0, 0, 0},
      {"+", 0, 0, 0},
      {"-", 0, 0, 0},
      {"+-1", 0, 0, 0},
      {"007", 7, 7, 7},
  };
  for (const auto& c : k_cases) {
    // The 99 starting values show that a rejected text overwrites the variable with 0 rather than
    // leaving it alone.
    int32_t i = 99;
    uint16_t s = 99;
    uint32_t u = 99;
    Config_Item<int32_t>("i", "", "", &i).set_value(c.text);
    Config_Item<uint16_t>("s", "", "", &s).set_value(c.text);
    Config_Item<uint32_t>("u", "", "", &u).set_value(c.text);
    EXPECT_EQ(i, c.as_int32) << '"' << c.text << '"';
    EXPECT_EQ(s, c.as_uint16) << '"' << c.text << '"';
    EXPECT_EQ(u, c.as_uint32) << '"' << c.text << '"';
  }
}

TEST(Config_Item, RendersAndNamesItsType) {
  int32_t i = -42;
  uint16_t s = 65535;
  uint32_t u = 4000000000u;
  std::string text = "a&b";
  Config_Item<int32_t> int_item("i", "d", "g", &i);
  Config_Item<uint16_t> short_item("s", "", "", &s);
  Config_Item<uint32_t> unsigned_item("u", "", "", &u);
  Config_Item<std::string> string_item("t", "", "", &text);
  EXPECT_EQ(int_item.get_value(), "-42");
  EXPECT_EQ(short_item.get_value(), "65535");
  EXPECT_EQ(unsigned_item.get_value(), "4000000000");
  EXPECT_EQ(string_item.get_value(), "a&b");
  for (const Config_Item_Base* item :
       {static_cast<Config_Item_Base*>(&int_item), static_cast<Config_Item_Base*>(&short_item),
        static_cast<Config_Item_Base*>(&unsigned_item)}) {
    EXPECT_EQ(item->type_name(), "integer") << item->name();
  }
  EXPECT_EQ(string_item.type_name(), "string");

  string_item.set_value("  kept as is ");
  EXPECT_EQ(text, "  kept as is ") << "the item writes the owner's variable";
  EXPECT_EQ(int_item.get_name(), "i");
  EXPECT_EQ(int_item.desc(), "d");
  EXPECT_EQ(int_item.group(), "g");
  // Without flags in the constructor, an item is permanent and writable.
  EXPECT_TRUE(int_item.permanent());
  EXPECT_FALSE(int_item.read_only());
}

TEST(Config_Item, BaseAndOwnedStringItems) {
  // A base item has no variable behind it: set_value has no effect and its value reads empty.
  Config_Item_Base base("b", "", "");
  EXPECT_EQ(base.type_name(), "unknown");
  base.set_value("x");
  EXPECT_EQ(base.get_value(), "");

  // Holds its own string, starting from the fourth argument.
  Config_String_Item owned("o", "", "", "first");
  EXPECT_EQ(owned.type_name(), "string");
  EXPECT_EQ(owned.get_value(), "first");
  owned.set_value("");
  EXPECT_EQ(owned.get_value(), "");

  // release() deletes the item (the leak checker watches this).
  (new Config_String_Item("r", "", ""))->release();
}

}  // namespace
}  // namespace qz::common
