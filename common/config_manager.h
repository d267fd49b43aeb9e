// A set of named, typed configuration items bound to an owner's variables,
// moved in and out of one XML vocabulary:
//
//   <cf><param name='local-tcp-port' value='8909'/>...</cf>
//
// carried as XML text in a memory buffer, as an indented XML file, as a
// configuration file (plain XML or a zip archive holding it) and as URL-query
// text ("a=1&b=%41"). An owner derives from Config_Manager, registers its
// items in register_items() and gives defaults in set_defaults().
//
// No locking: callers serialise access.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/config_item.h"
#include "common/memory_block.h"
#include "common/xml/xml_node.h"

namespace qz::common {

// Flag bits; their meaning depends on the direction.
enum Config_Flags : int32_t {
  // Applying: also set items that are read-only.
  k_config_apply_read_only = 1,
  // Building: only permanent items. Applying: no change notifications.
  k_config_permanent_only = 2,
  k_config_silent = 2,
  // Building: skip read-only items. Applying: an unknown name becomes a new
  // Config_String_Item.
  k_config_skip_read_only = 4,
  k_config_create_unknown = 4,
  // Building: write only "name" and "value".
  k_config_name_value_only = 8,
  // Passed on to the item hooks only.
  k_config_hook_flag = 16,
};

// Formats of save_buffer and load_buffer.
enum Config_Format : int32_t {
  k_config_query_text = 0,
  k_config_xml = 1,
};

class Config_Manager {
 public:
  // A change notification: (name, group, old value, new value); a negative
  // return counts as a failed notification.
  using Listener = std::function<int32_t(const std::string&, const std::string&, const std::string&,
                                         const std::string&)>;

  // Configuration files larger than this are not read.
  static constexpr int64_t k_max_file_size = 10 * 1024 * 1024;

  Config_Manager();
  Config_Manager(const Config_Manager&) = delete;
  Config_Manager& operator=(const Config_Manager&) = delete;

  // The virtual operations keep this declaration order.

  // Releases every item.
  virtual ~Config_Manager();
  // Builds a "cf" tree of the items of `group` (every item when empty) into
  // `out`, in registration order. Always 0.
  virtual int32_t to_xml(std::unique_ptr<XML_Node>& out, int32_t flags, const std::string& group);
  // Writes the "cf" tree as an indented XML file. 0, or -1 when the file
  // cannot be written.
  virtual int32_t save_xml_file(const std::string& path, int32_t flags, const std::string& group);
  // Appends the compact "cf" text to `out`. Format 1 only: 0, or -1 for any
  // other format or when `out` cannot grow.
  virtual int32_t save_buffer(Memory_Block* out, int32_t format, int32_t flags,
                              const std::string& group);
  // Applies the "param" children of `root` to the items, then deletes the
  // tree. Returns on_update().
  virtual int32_t apply_xml(std::unique_ptr<XML_Node> root, int32_t flags);
  // Format 1 only. -1 unless the file holds a complete document; otherwise
  // apply_xml's result.
  virtual int32_t load_xml_file(const std::string& path, int32_t format, int32_t flags);
  // Applies the data bytes of `buffer` (start to end): format 1 = XML text,
  // which must be one complete document; format 0 = query text. -1 for a parse
  // failure or another format, with no value changed; otherwise apply_xml's
  // result.
  virtual int32_t load_buffer(const Memory_Block* buffer, int32_t format, int32_t flags);
  // Counts the notification and calls every listener in order. Always 0.
  virtual int32_t notify(const std::string& name, const std::string& group,
                         const std::string& old_value, const std::string& new_value);
  // Reserved; no caller. Returns 0.
  virtual int32_t reserved_hook(intptr_t a, intptr_t b);
  // Gives the owner's bound variables their defaults. 0 here.
  virtual int32_t set_defaults();
  // Runs at the end of every apply (its result is the apply's) and at the
  // start of every save. 0 here.
  virtual int32_t on_update();
  // Reads the configuration file at path(): plain XML, else a zip archive of
  // it (then zipped() becomes true). Read-only items are loaded too, without
  // notifications. apply_xml's result, or -1 (file missing, larger than
  // k_max_file_size, not a document, archive unreadable), with no value
  // changed.
  virtual int32_t load();
  // Writes the permanent items to path() (zipped when zipped()), replacing
  // the file only once the new one is complete. The number of bytes written,
  // or -1 (saving not permitted, packing or writing failed).
  virtual int32_t save();
  // Registers the owner's items; none here. Runs lazily: to_xml and apply_xml
  // call it while no item is registered.
  virtual void register_items();

  // Binds a new item to `variable` (which must outlive the manager): writable
  // and permanent. 0, or -1 when the name is taken (nothing changes then).
  int32_t register_item(const std::string& name, const std::string& desc, const std::string& group,
                        int32_t* variable);
  int32_t register_item(const std::string& name, const std::string& desc, const std::string& group,
                        uint16_t* variable);
  int32_t register_item(const std::string& name, const std::string& desc, const std::string& group,
                        uint32_t* variable);
  int32_t register_item(const std::string& name, const std::string& desc, const std::string& group,
                        std::string* variable);

  // The item of that name, or null.
  Config_Item_Base* find_item(const std::string& name) const;
  size_t item_count() const { return items_.size(); }
  void add_listener(Listener listener) { listeners_.push_back(std::move(listener)); }

  int32_t save_permitted() const { return save_permitted_; }
  void set_save_permitted(int32_t permitted) { save_permitted_ = permitted; }
  bool zipped() const { return zipped_; }
  void set_zipped(bool zipped) { zipped_ = zipped; }
  const std::string& zip_password() const { return zip_password_; }
  void set_zip_password(std::string password) { zip_password_ = std::move(password); }
  const std::string& path() const { return path_; }
  void set_path(std::string path) { path_ = std::move(path); }
  int32_t extra_flags() const { return extra_flags_; }
  void set_extra_flags(int32_t flags) { extra_flags_ = flags; }
  int32_t notify_count() const { return notify_count_; }
  int32_t notify_failures() const { return notify_failures_; }

 private:
  struct Item_Release {
    void operator()(Config_Item_Base* item) const { item->release(); }
  };
  using Item_Pointer = std::unique_ptr<Config_Item_Base, Item_Release>;

  int32_t add_item(Item_Pointer item);
  int32_t load_xml_text(const char* data, size_t length, int32_t flags);
  int32_t load_query_text(const char* data, size_t length, int32_t flags);

  std::vector<Item_Pointer> items_;
  std::vector<Listener> listeners_;
  int32_t save_permitted_ = 0;
  bool zipped_ = false;
  std::string zip_password_;
  std::string path_;
  int32_t extra_flags_ = 0;
  int32_t notify_count_ = 0;
  int32_t notify_failures_ = 0;
};

// Splits query text at '&' into name=value pairs (pieces without '=' are
// skipped), percent-decodes both sides and returns them as a "cf" tree of
// "param" elements. "%" followed by two hexadecimal digits becomes that
// byte; any other byte, '+' and a lone '%' included, is copied.
std::unique_ptr<XML_Node> config_query_to_xml(const char* data, size_t length);

}  // namespace qz::common
