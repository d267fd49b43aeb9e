// Configuration items: one named, typed value each, exchanged as text.
#pragma once

#include <cstdint>
#include <string>

#include "common/xml/xml_node.h"

namespace qz::common {

class Config_Item_Base {
 public:
  Config_Item_Base(std::string name, std::string desc, std::string group);
  Config_Item_Base(const Config_Item_Base&) = delete;
  Config_Item_Base& operator=(const Config_Item_Base&) = delete;

  // The virtual operations keep this declaration order.
  virtual ~Config_Item_Base();
  // "unknown" here; "integer" or "string" in the typed items.
  virtual std::string type_name() const;
  // The value as text; empty here.
  virtual std::string get_value() const;
  // Parses the text into the value; nothing here.
  virtual void set_value(const std::string& text);
  // Called after the item's "param" element was built, before it is attached.
  virtual void decorate(XML_Node* element, int32_t flags);
  // Called after a value from an incoming "param" element was stored.
  virtual void after_set(const XML_Node* element, int32_t flags);
  virtual std::string get_name() const;
  // Deletes the item; the manager releases its items this way.
  virtual void release();

  const std::string& name() const { return name_; }
  const std::string& desc() const { return desc_; }
  const std::string& group() const { return group_; }
  bool permanent() const { return permanent_; }
  bool read_only() const { return read_only_; }
  void set_permanent(bool permanent) { permanent_ = permanent; }
  void set_read_only(bool read_only) { read_only_ = read_only; }

 private:
  std::string name_;
  std::string desc_;
  std::string group_;
  // Belongs in the persistent file.
  bool permanent_ = true;
  // Incoming values are ignored unless the apply allows it.
  bool read_only_ = false;
};

// An item bound to a variable that lives in the owner; the variable must
// outlive the item. Instantiated for int32_t, uint16_t, uint32_t and
// std::string.
//
// Text conversion takes the whole text: an integer item stores 0 for a text
// that is not exactly one decimal number in the type's range (empty text,
// surrounding blanks, letters, a sign on an unsigned type's negative value,
// out of range). A leading '+' is accepted.
template <typename T>
class Config_Item : public Config_Item_Base {
 public:
  Config_Item(std::string name, std::string desc, std::string group, T* variable)
      : Config_Item_Base(std::move(name), std::move(desc), std::move(group)), variable_(variable) {}

  std::string type_name() const override;
  std::string get_value() const override;
  void set_value(const std::string& text) override;

 private:
  T* variable_;
};

template <>
std::string Config_Item<std::string>::type_name() const;
template <>
std::string Config_Item<std::string>::get_value() const;
template <>
void Config_Item<std::string>::set_value(const std::string& text);

extern template class Config_Item<int32_t>;
extern template class Config_Item<uint16_t>;
extern template class Config_Item<uint32_t>;
extern template class Config_Item<std::string>;

// A string item that owns its value; made for incoming names that no
// registered item has, when the apply asks for it.
class Config_String_Item : public Config_Item_Base {
 public:
  Config_String_Item(std::string name, std::string desc, std::string group,
                     std::string value = std::string());

  std::string type_name() const override;
  std::string get_value() const override;
  void set_value(const std::string& text) override;

 private:
  std::string value_;
};

// The whole-text conversion of the integer items; 0 when the text does not
// convert.
template <typename T>
T config_parse_integer(const std::string& text);

}  // namespace qz::common
