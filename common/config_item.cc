/*
 * Each config item ties a setting's name, description and group to a text value. Config_Item_Base
 * supplies defaults that do nothing, so a subclass overrides only what it needs. Config_Item<T>
 * reads and writes a variable it points to rather than one it holds, and converts integers through
 * config_parse_integer. Config_String_Item keeps its own string. The template members are defined
 * here and explicitly instantiated for int32_t, uint16_t, uint32_t and std::string, so only those
 * four Config_Item types can be linked.
 */
#include "common/config_item.h"

#include <charconv>
#include <utility>

namespace qz::common {

Config_Item_Base::Config_Item_Base(std::string name, std::string desc, std::string group)
    : name_(std::move(name)), desc_(std::move(desc)), group_(std::move(group)) {}

Config_Item_Base::~Config_Item_Base() = default;
std::string Config_Item_Base::type_name() const { return "unknown"; }
std::string Config_Item_Base::get_value() const { return std::string(); }
void Config_Item_Base::set_value(const std::string&) {}
void Config_Item_Base::decorate(XML_Node*, int32_t) {}
void Config_Item_Base::after_set(const XML_Node*, int32_t) {}
std::string Config_Item_Base::get_name() const { return name_; }
// Deletes the item itself, so an item released this way must have been created with new.
void Config_Item_Base::release() { delete this; }

// Any text that is not entirely a base-10 number in T's range gives 0: "", "12x", "+", overflow
// such as "70000" for uint16_t, and "-1" for an unsigned T. For example "+42" gives 42.
template <typename T>
T config_parse_integer(const std::string& text) {
  const char* first = text.data();
  const char* last = first + text.size();
  // from_chars takes no '+'; the lexical conversion people expect does.
  if (first != last && *first == '+') {
    ++first;
    // A lone "+" is rejected, and so is a second sign as in "+-5", which from_chars would
    // otherwise accept as -5 once the '+' is stripped.
    if (first == last || *first == '-' || *first == '+') return 0;
  }
  T value = 0;
  const auto [end, error] = std::from_chars(first, last, value, 10);
  // end != last rejects trailing characters, and first == last rejects empty text.
  if (error != std::errc() || end != last || first == last) return 0;
  return value;
}

template int32_t config_parse_integer<int32_t>(const std::string&);
template uint16_t config_parse_integer<uint16_t>(const std::string&);
template uint32_t config_parse_integer<uint32_t>(const std::string&);

template <typename T>
std::string Config_Item<T>::type_name() const {
  return "integer";
}

template <typename T>
std::string Config_Item<T>::get_value() const {
  return std::to_string(*variable_);
}

template <typename T>
void Config_Item<T>::set_value(const std::string& text) {
  *variable_ = config_parse_integer<T>(text);
}

template <>
std::string Config_Item<std::string>::type_name() const {
  return "string";
}

template <>
std::string Config_Item<std::string>::get_value() const {
  return *variable_;
}

template <>
void Config_Item<std::string>::set_value(const std::string& text) {
  *variable_ = text;
}

// These instantiate the member definitions above; any other T fails to link.
template class Config_Item<int32_t>;
template class Config_Item<uint16_t>;
template class Config_Item<uint32_t>;
template class Config_Item<std::string>;

Config_String_Item::Config_String_Item(std::string name, std::string desc, std::string group,
                                       std::string value)
    : Config_Item_Base(std::move(name), std::move(desc), std::move(group)),
      value_(std::move(value)) {}

std::string Config_String_Item::type_name() const { return "string"; }
std::string Config_String_Item::get_value() const { return value_; }
void Config_String_Item::set_value(const std::string& text) { value_ = text; }

}  // namespace qz::common
