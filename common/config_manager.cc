/*
 * Implements Config_Manager so that every way in becomes a "cf" tree handed to apply_xml, and
 * every way out is built by to_xml. apply_xml matches each "param" element by name to a registered
 * item, stores the value and tells the listeners about real changes. Items are registered lazily:
 * both to_xml and apply_xml call register_items() while the list is empty. load() and save() wrap
 * this around the file at path_; load tries plain XML first and then a zip archive, and it records
 * which worked in zipped_, which save() then uses to pick the output form.
 */
#include "common/config_manager.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <system_error>

#include "common/xml/xml_buffer_parser.h"
#include "common/zip_archive.h"

namespace qz::common {

namespace {

// load() reads read-only items too and stays silent; the other two bits only
// reach the item hooks (27).
constexpr int32_t k_load_flags =
    k_config_apply_read_only | k_config_silent | k_config_name_value_only | k_config_hook_flag;
// save() keeps permanent items with "name" and "value" only, and passes the
// hook bit on (26).
constexpr int32_t k_save_flags =
    k_config_permanent_only | k_config_name_value_only | k_config_hook_flag;

// The data bytes of a block. A negative length (end before start) means a
// zero-terminated text, which is looked for only inside the block's storage.
std::pair<const char*, size_t> data_of(const Memory_Block& buffer) {
  // A block with no storage gives no data, whatever its end and capacity say.
  if (buffer.start == nullptr) return {nullptr, 0};
  if (buffer.end >= buffer.start) {
    return {buffer.start, static_cast<size_t>(buffer.end - buffer.start)};
  }
  // A negative capacity counts as zero room, so strnlen reads nothing. For example, with end
  // before start, a capacity of 16 and storage holding "a=1" and a zero byte, the length found is
  // 3.
  const size_t room = buffer.capacity > 0 ? static_cast<size_t>(buffer.capacity) : 0;
  return {buffer.start, strnlen(buffer.start, room)};
}

// Accepts upper- and lower-case digits; -1 marks any other byte so the caller can copy the '%'
// literally.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::string percent_decode(const char* data, size_t length) {
  std::string out;
  out.reserve(length);
  for (size_t i = 0; i < length; ++i) {
    // A '%' without two hexadecimal digits after it is copied as it is.
    if (data[i] == '%' && length - i > 2) {
      const int high = hex_value(data[i + 1]);
      const int low = hex_value(data[i + 2]);
      if (high >= 0 && low >= 0) {
        // "%4a" gives 4 * 16 + 10 = 74 as one byte.
        out += static_cast<char>(high * 16 + low);
        // Together with the loop's ++i this steps over all three characters of the escape.
        i += 2;
        continue;
      }
    }
    out += data[i];
  }
  return out;
}

// Reads the whole file, refusing one above the limit. False when missing,
// unreadable or too large.
bool read_file(const std::string& path, std::string* out) {
  std::ifstream in(path, std::ios::binary);
  // A missing or unopenable file fails before out is touched.
  if (!in) return false;
  out->clear();
  // Read in blocks rather than trusting a size measured beforehand: the file
  // may change in between, and the limit must hold for what is really read.
  char block[64 * 1024];
  while (in) {
    in.read(block, sizeof block);
    out->append(block, static_cast<size_t>(in.gcount()));
    // The check runs after each block, so at most one block beyond the limit is ever held before
    // giving up.
    if (out->size() > static_cast<size_t>(Config_Manager::k_max_file_size)) return false;
  }
  // The loop ends when end-of-file sets the fail state, which is normal; only bad() means a real
  // read error.
  return !in.bad();
}

// Writes beside the target and renames over it, so a failed or interrupted
// save never leaves a truncated configuration behind.
bool write_file_atomically(const std::string& path, const char* data, size_t size) {
  // The process id in the name keeps processes that save the same path at once from sharing a
  // temporary.
  const std::string temporary = path + ".new-" + std::to_string(::getpid());
  std::FILE* file = std::fopen(temporary.c_str(), "wb");
  if (file == nullptr) return false;
  const bool written = std::fwrite(data, 1, size, file) == size;
  // fsync pushes the data to the disk before the rename, so the new name never points at unwritten
  // content.
  const bool flushed = std::fflush(file) == 0 && ::fsync(::fileno(file)) == 0;
  const bool closed = std::fclose(file) == 0;
  std::error_code error;
  if (written && flushed && closed) {
    std::filesystem::rename(temporary, path, error);
    if (!error) return true;
  }
  // Any failure removes the temporary; the error from removal is ignored because the result is
  // already false.
  std::filesystem::remove(temporary, error);
  return false;
}

}  // namespace

Config_Manager::Config_Manager() = default;

// Destroying items_ calls Item_Release, which hands each item to its own release() and does not
// use delete.
Config_Manager::~Config_Manager() = default;

int32_t Config_Manager::to_xml(std::unique_ptr<XML_Node>& out, int32_t flags,
                               const std::string& group) {
  // Lazy registration means the first build of a tree, even for a save, registers the items.
  if (items_.empty()) register_items();
  out = std::make_unique<XML_Node>("cf");
  for (const auto& item : items_) {
    // An empty group selects every item; otherwise names must match exactly.
    if (!group.empty() && item->group() != group) continue;
    if ((flags & k_config_permanent_only) && !item->permanent()) continue;
    if ((flags & k_config_skip_read_only) && item->read_only()) continue;
    auto param = std::make_unique<XML_Node>("param");
    param->set_attribute("name", item->name());
    param->set_attribute("value", item->get_value());
    // With k_save_flags (26) each element carries only name and value, for example <param name='x'
    // value='1'/>.
    if (!(flags & k_config_name_value_only)) {
      // The description attribute has always been the name followed by the
      // description; readers of existing files expect it.
      param->set_attribute("desc", item->name() + item->desc());
      param->set_attribute("type", item->type_name());
      param->set_attribute("group", item->group());
      if (item->read_only()) param->set_attribute("read_only", "true");
      if (item->permanent()) param->set_attribute("permanent", "true");
    }
    // The hook runs on the complete element, before it is attached, so it can still change or add
    // attributes.
    item->decorate(param.get(), flags);
    out->add_child(std::move(param));
  }
  return 0;
}

int32_t Config_Manager::save_xml_file(const std::string& path, int32_t flags,
                                      const std::string& group) {
  std::unique_ptr<XML_Node> root;
  // to_xml always sets root, so it is not null here.
  to_xml(root, flags, group);
  return save_file(*root, path);
}

int32_t Config_Manager::save_buffer(Memory_Block* out, int32_t format, int32_t flags,
                                    const std::string& group) {
  // The format is checked before any tree is built, so a wrong format costs nothing.
  if (format != k_config_xml || out == nullptr) return -1;
  std::unique_ptr<XML_Node> root;
  to_xml(root, flags, group);
  const std::string text = root->to_string();
  // A block that cannot grow gives -1; the text built so far is discarded.
  return out->append(text.data(), text.size()) ? 0 : -1;
}

int32_t Config_Manager::apply_xml(std::unique_ptr<XML_Node> root, int32_t flags) {
  // The owner's extra flags are added to every apply, load() included.
  flags |= extra_flags_;
  if (items_.empty()) register_items();
  if (root) {
    for (const auto& child : root->children()) {
      // Only "param" elements count; other children of the root are ignored.
      if (child->kind() != k_xml_element || child->name() != "param") continue;
      const auto* param = static_cast<const XML_Node*>(child.get());
      const std::string name = param->get_attribute("name");
      // A param without a name cannot match or create an item and is skipped.
      if (name.empty()) continue;

      Config_Item_Base* item = find_item(name);
      if (item == nullptr) {
        // Unknown names are dropped unless flag 4 asks for new string items.
        if (!(flags & k_config_create_unknown)) continue;
        auto created = std::make_unique<Config_String_Item>(name, param->get_attribute("desc"),
                                                            param->get_attribute("group"),
                                                            param->get_attribute("value"));
        // The defaults differ: read-only only when the attribute is exactly "true", permanent
        // unless it is exactly "false".
        created->set_read_only(param->get_attribute("read_only") == "true");
        created->set_permanent(param->get_attribute("permanent") != "false");
        item = created.get();
        add_item(Item_Pointer(created.release()));
      }

      // The old value is read first so it can be compared after set_value. A read-only item
      // skipped by the next line keeps its value and sends no notification.
      const std::string old_value = item->get_value();
      if (item->read_only() && !(flags & k_config_apply_read_only)) continue;
      item->set_value(param->get_attribute("value"));
      item->after_set(param, flags);
      const std::string new_value = item->get_value();
      // Changes are judged by text. An integer item holding 8 that receives "+8" stores 8 again,
      // reads back the same text and notifies no one.
      if (new_value != old_value && !(flags & k_config_silent)) {
        notify(item->name(), item->group(), old_value, new_value);
      }
    }
  }
  root.reset();
  // The apply's result is whatever on_update returns, even when no param matched.
  return on_update();
}

int32_t Config_Manager::load_xml_file(const std::string& path, int32_t format, int32_t flags) {
  if (format != k_config_xml) return -1;
  XML_Buffer_Parser parser;
  // A file that cannot be parsed, or has no root, returns -1 before any item is touched.
  if (parser.load_file(path) != 0 || parser.root() == nullptr) return -1;
  return apply_xml(parser.take_root(), flags);
}

int32_t Config_Manager::load_buffer(const Memory_Block* buffer, int32_t format, int32_t flags) {
  if (buffer == nullptr) return -1;
  const auto [data, length] = data_of(*buffer);
  switch (format) {
    case k_config_xml:
      return load_xml_text(data, length, flags);
    case k_config_query_text:
      return load_query_text(data, length, flags);
    default:
      return -1;
  }
}

int32_t Config_Manager::load_xml_text(const char* data, size_t length, int32_t flags) {
  XML_Buffer_Parser parser;
  // done() rejects a document that stopped part way, so truncated text applies nothing.
  if (parser.parse_buffer(data, length) != 0 || !parser.done() || parser.root() == nullptr) {
    return -1;
  }
  return apply_xml(parser.take_root(), flags);
}

int32_t Config_Manager::load_query_text(const char* data, size_t length, int32_t flags) {
  // Query text never fails to convert: empty or unmatched text gives an empty tree, and on_update
  // still runs.
  return apply_xml(config_query_to_xml(data, length), flags);
}

int32_t Config_Manager::notify(const std::string& name, const std::string& group,
                               const std::string& old_value, const std::string& new_value) {
  // Counted even when no listener is registered.
  ++notify_count_;
  for (const auto& listener : listeners_) {
    // Each listener gets its own copies, whatever the previous one did.
    if (listener(std::string(name), std::string(group), std::string(old_value),
                 std::string(new_value)) < 0) {
      // A failing listener is only counted: the later listeners are still called and notify still
      // returns 0.
      ++notify_failures_;
    }
  }
  return 0;
}

int32_t Config_Manager::reserved_hook(intptr_t, intptr_t) { return 0; }

int32_t Config_Manager::set_defaults() { return 0; }

int32_t Config_Manager::on_update() { return 0; }

int32_t Config_Manager::load() {
  std::string content;
  if (!read_file(path_, &content)) return -1;

  // The block borrows content's bytes, so content must stay alive while the block is parsed.
  Memory_Block block = borrowed_block(content.data(), content.size());
  const int32_t as_xml = load_buffer(&block, k_config_xml, extra_flags_ | k_load_flags);
  if (as_xml >= 0) {
    // Recording plain XML here makes the next save() write plain XML as well.
    zipped_ = false;
    return as_xml;
  }

  Zip_Unpack_Options options;
  options.password = zip_password_;
  // The unpacked text has the same limit as the file, so a small archive cannot expand past it.
  options.max_size = static_cast<size_t>(k_max_file_size);
  std::string xml;
  if (zip_unpack_first(content.data(), content.size(), options, &xml) < 0) return -1;
  block = borrowed_block(xml.data(), xml.size());
  const int32_t as_zip = load_buffer(&block, k_config_xml, extra_flags_ | k_load_flags);
  // When neither form parses, zipped_ keeps its previous value.
  if (as_zip < 0) return -1;
  zipped_ = true;
  return as_zip;
}

int32_t Config_Manager::save() {
  // save_permitted_ starts at 0, so saving is refused until the owner sets it to 1 or more.
  if (save_permitted_ < 1) {
    std::cerr << "Error,save config disabled!" << std::endl;
    return -1;
  }
  // on_update's result is ignored here; it only gives the owner a chance to refresh values before
  // they are written.
  on_update();
  Scoped_Memory_Block text;
  if (save_buffer(text.get(), k_config_xml, k_save_flags, std::string()) != 0) return -1;
  const char* bytes = text->start;
  size_t size = static_cast<size_t>(text->size());
  std::string archive;
  if (zipped_) {
    Zip_Pack_Options options;
    options.entry_name = "-";
    options.password = zip_password_;
    // An empty archive counts as a failure, the same as a negative result.
    if (zip_pack(bytes, size, options, &archive) <= 0) return -1;
    bytes = archive.data();
    size = archive.size();
  }
  if (!write_file_atomically(path_, bytes, size)) return -1;
  // When zipped, this is the archive's size, not the XML text's size.
  return static_cast<int32_t>(size);
}

void Config_Manager::register_items() {}

int32_t Config_Manager::register_item(const std::string& name, const std::string& desc,
                                      const std::string& group, int32_t* variable) {
  // The name check keeps names unique among registered items, because find_item returns only the
  // first match.
  if (find_item(name) != nullptr) return -1;
  return add_item(Item_Pointer(new Config_Item<int32_t>(name, desc, group, variable)));
}

int32_t Config_Manager::register_item(const std::string& name, const std::string& desc,
                                      const std::string& group, uint16_t* variable) {
  if (find_item(name) != nullptr) return -1;
  return add_item(Item_Pointer(new Config_Item<uint16_t>(name, desc, group, variable)));
}

int32_t Config_Manager::register_item(const std::string& name, const std::string& desc,
                                      const std::string& group, uint32_t* variable) {
  if (find_item(name) != nullptr) return -1;
  return add_item(Item_Pointer(new Config_Item<uint32_t>(name, desc, group, variable)));
}

int32_t Config_Manager::register_item(const std::string& name, const std::string& desc,
                                      const std::string& group, std::string* variable) {
  if (find_item(name) != nullptr) return -1;
  return add_item(Item_Pointer(new Config_Item<std::string>(name, desc, group, variable)));
}

// A linear search in registration order.
Config_Item_Base* Config_Manager::find_item(const std::string& name) const {
  for (const auto& item : items_) {
    if (item->name() == name) return item.get();
  }
  return nullptr;
}

// add_item does no duplicate check; every caller here first checks with find_item.
int32_t Config_Manager::add_item(Item_Pointer item) {
  items_.push_back(std::move(item));
  return 0;
}

std::unique_ptr<XML_Node> config_query_to_xml(const char* data, size_t length) {
  auto root = std::make_unique<XML_Node>("cf");
  // Null data yields an empty "cf" tree, not an error.
  if (data == nullptr) return root;
  size_t begin = 0;
  // The <= lets the piece after the last '&' be handled. For "a=1&b=2" (length 7) the pieces end
  // at 3 and 7, then begin becomes 8 and the loop stops. Empty text runs once with an empty piece.
  while (begin <= length) {
    const void* amp = std::memchr(data + begin, '&', length - begin);
    const size_t end =
        amp != nullptr ? static_cast<size_t>(static_cast<const char*>(amp) - data) : length;
    const char* piece = data + begin;
    const size_t piece_length = end - begin;
    // Only the first '=' splits, so "a=b=c" gives name "a" and value "b=c".
    const void* equals = piece_length > 0 ? std::memchr(piece, '=', piece_length) : nullptr;
    if (equals != nullptr) {
      const size_t name_length = static_cast<size_t>(static_cast<const char*>(equals) - piece);
      XML_Node* param = root->create_child("param");
      param->set_attribute("name", percent_decode(piece, name_length));
      param->set_attribute("value",
                           percent_decode(piece + name_length + 1, piece_length - name_length - 1));
    }
    begin = end + 1;
  }
  return root;
}

}  // namespace qz::common
