/*
 * Builds, encodes, decodes and logs trees of tagged, typed values whose nodes, child blocks and
 * value bytes all come from one Allocator. Each node holds a 16-bit tag, a type, an integer, real
 * or byte value, and a chain of child blocks of slots. Child_Iterator and the counting code skip
 * empty slots. Etag_Codec writes a node as a head byte (its type, plus a bit when children
 * follow), the tag, the value, then a child count and each child, and reads that layout back with
 * depth and input-size checks before it allocates. dump() and count_nodes() walk the tree with
 * explicit stacks, and Etag_Root serves as its own allocator.
 */
#include "common/etag.h"

#include <locale.h>
#include <stdlib.h>

#include <charconv>
#include <cstring>
#include <locale>
#include <new>
#include <ostream>
#include <sstream>
#include <vector>

namespace qz::common {

namespace {

// The head byte's top bit says a child count follows; the low seven bits hold the type.
constexpr uint8_t k_has_children = 0x80;
constexpr uint8_t k_type_mask = 0x7F;
// The child count travels as 16 bits on the wire.
constexpr size_t k_max_children = 0xFFFF;
// The shortest node on the wire is a head and a tag: a declared child count
// must leave at least this much input per child.
constexpr int64_t k_min_node_bytes = 3;
// Blob bytes shown by dump().
constexpr uint32_t k_dump_blob_bytes = 32;

// A short read is reported by throwing, not by returning false, so callers of read_tree must
// expect an Io_Exception.
[[noreturn]] void throw_short_read() { throw Io_Exception(k_io_error_kind, k_read_io_failure); }

// The bytes left between the current position and the end of the input.
int64_t remaining(Io& io) { return io.size() - io.tell(); }

// Standard stream output with default settings, whatever the global locale.
std::string double_text(double value) {
  std::ostringstream text;
  // The classic locale fixes '.' as the decimal point. Default precision keeps six significant
  // digits, so 2.718281828 is written as "2.71828".
  text.imbue(std::locale::classic());
  text << value;
  return text.str();
}

// The text as standard stream output writes it; values beyond the range of a
// double come back as infinity or zero, as strtod gives them.
bool parse_double(const std::string& text, double& value) {
  const char* first = text.data();
  const char* last = first + text.size();
  const auto [end, error] = std::from_chars(first, last, value);
  if (error == std::errc::result_out_of_range) {
    // Made once, on the first out-of-range value, and kept for the life of the process.
    static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", locale_t{});
    // strtod_l with the C locale reads '.' the same way double_text wrote it.
    value = strtod_l(text.c_str(), nullptr, c_locale);
    return true;
  }
  // Only a leading number must convert: "1.5x" gives 1.5 and true, because the bytes after end are
  // not checked.
  return error == std::errc() && end != first;
}

}  // namespace

// The recursive halves of the codec; depth is the level of `node` (root = 1).
class Etag_Codec {
 public:
  static bool write(const Etag* node, Io& io, int depth);
  static bool read(Etag* node, Io& io, uint32_t options, int depth);
};

Etag::Etag_Name_Map::~Etag_Name_Map() = default;

// Finds the next filled slot, crossing into later blocks. When none is left it stops with a null
// block and slot 0, the same state as Child_Iterator(nullptr, 0), which dump() uses as the end.
void Etag::Child_Iterator::settle() {
  while (block_ != nullptr) {
    while (slot_ < block_->count && block_->slots()[slot_] == nullptr) ++slot_;
    if (slot_ < block_->count) return;
    block_ = block_->next;
    slot_ = 0;
  }
  slot_ = 0;
}

// The node is built in place in allocator memory and is released with the arena, not deleted. The
// result is null when there is no allocator or the allocation fails.
Etag* Etag::create(Allocator* allocator, uint16_t tag) {
  if (allocator == nullptr) return nullptr;
  void* memory = allocator->allocate(sizeof(Etag));
  if (memory == nullptr) return nullptr;
  Etag* node = new (memory) Etag(allocator);
  node->tag_ = tag;
  return node;
}

const char* Etag::type_name(uint8_t type) {
  switch (type) {
    case k_type_blob:
      return "blob";
    case k_type_uint8:
      return "uint8";
    case k_type_uint16:
      return "uint16";
    case k_type_uint32:
      return "uint32";
    case k_type_uint64:
      return "uint64";
    case k_type_string:
      return "string";
    case k_type_double:
      return "double";
    case k_type_ipv4:
      return "ipv4";
    case k_type_number:
      return "number";
    default:
      return "unkown";
  }
}

// --- building -----------------------------------------------------------------

void Etag::clear_node() {
  // Only forgets children and value; their memory stays in the arena. allocator_ is not touched.
  children_ = nullptr;
  flags_ = 0;
  type_ = k_type_null;
  tag_ = 0;
  length_ = 0;
  value_.integer = 0;
}

// Header and slots come in one allocation. Zeroing it makes count 0 and every slot null.
Etag::Children* Etag::new_block(uint32_t capacity) {
  const size_t bytes = sizeof(Children) + sizeof(Etag*) * static_cast<size_t>(capacity);
  void* memory = allocator_ == nullptr ? nullptr : allocator_->allocate(bytes);
  if (memory == nullptr) return nullptr;
  std::memset(memory, 0, bytes);
  auto* block = static_cast<Children*>(memory);
  block->capacity = capacity;
  return block;
}

Etag* Etag::add_child(uint16_t tag) {
  Children* last = children_;
  while (last != nullptr && last->next != nullptr) last = last->next;
  if (last == nullptr || last->count == last->capacity) {
    // Blocks double, so a node with many children has few blocks.
    const uint32_t capacity = last == nullptr ? 4 : last->capacity * 2;
    Children* block = new_block(capacity);
    if (block == nullptr) return nullptr;
    Etag* child = create(allocator_, tag);
    if (child == nullptr) return nullptr;
    block->slots()[block->count++] = child;
    if (last == nullptr) {
      children_ = block;
    } else {
      last->next = block;
    }
    return child;
  }
  Etag* child = create(allocator_, tag);
  if (child == nullptr) return nullptr;
  last->slots()[last->count++] = child;
  return child;
}

// Finds the first child with the tag that comes after `after`. With child tags 5, 7, 5,
// find_child(5, nullptr) gives the first child and find_child(5, first) gives the third. An
// `after` that is not a child gives null.
Etag* Etag::find_child(uint16_t tag, const Etag* after) const {
  bool searching = after == nullptr;
  for (Etag* child : children()) {
    if (searching && child->tag_ == tag) return child;
    if (child == after) searching = true;
  }
  return nullptr;
}

size_t Etag::child_count() const {
  size_t count = 0;
  for (const Children* block = children_; block != nullptr; block = block->next) {
    for (uint32_t i = 0; i < block->count; ++i) {
      if (block->slots()[i] != nullptr) ++count;
    }
  }
  return count;
}

void Etag::set_null() {
  type_ = k_type_null;
  length_ = 0;
  value_.integer = 0;
}

void Etag::set_integer(uint8_t type, uint64_t value) {
  type_ = type;
  length_ = 0;
  value_.integer = value;
}

bool Etag::set_typed_integer(uint8_t type, uint64_t value) {
  // These three types hold no integer, so they are refused; null and the other integer-like types
  // are accepted.
  if (type == k_type_blob || type == k_type_string || type == k_type_double) return false;
  set_integer(type, value);
  return true;
}

void Etag::set_double(double value) {
  type_ = k_type_double;
  length_ = 0;
  value_.real = value;
}

bool Etag::set_string(std::string_view text, bool utf8) {
  // The length must fit in the 32-bit length field.
  if (text.size() >= UINT32_MAX || allocator_ == nullptr) return false;
  char* copy = static_cast<char*>(allocator_->allocate(text.size() + 1));
  if (copy == nullptr) return false;
  if (!text.empty()) std::memcpy(copy, text.data(), text.size());
  // The terminating zero is stored but is not counted in length_.
  copy[text.size()] = '\0';
  type_ = k_type_string;
  length_ = static_cast<uint32_t>(text.size());
  value_.bytes = copy;
  flags_ = static_cast<uint8_t>(utf8 ? flags_ | k_flag_utf8 : flags_ & ~k_flag_utf8);
  return true;
}

bool Etag::set_blob(const void* bytes, size_t length) {
  // Zero length with null bytes is allowed and stores a null pointer, which text() reports as
  // empty.
  if (length > k_max_blob || (bytes == nullptr && length != 0)) return false;
  char* copy = nullptr;
  if (length != 0) {
    if (allocator_ == nullptr) return false;
    copy = static_cast<char*>(allocator_->allocate(length));
    if (copy == nullptr) return false;
    std::memcpy(copy, bytes, length);
  }
  type_ = k_type_blob;
  length_ = static_cast<uint32_t>(length);
  value_.bytes = copy;
  return true;
}

// Non-integer types give 0 rather than the raw union bits.
uint64_t Etag::integer() const {
  switch (type_) {
    case k_type_blob:
    case k_type_string:
    case k_type_double:
      return 0;
    default:
      return value_.integer;
  }
}

std::string_view Etag::text() const {
  // Empty for non-byte types and for zero length, so value_.bytes is never read when it may be
  // null.
  if ((type_ != k_type_string && type_ != k_type_blob) || length_ == 0) return std::string_view();
  return std::string_view(value_.bytes, length_);
}

// --- the codec ----------------------------------------------------------------

bool Etag::write_tree(const Etag* node, Io& io) {
  // The root counts as depth 1; the depth checks in the codec depend on this start.
  return node != nullptr && Etag_Codec::write(node, io, 1);
}

bool Etag::read_tree(Etag* node, Io& io, uint32_t options) {
  // Decoding allocates every value and child, so a node without an allocator is refused up front.
  return node != nullptr && node->allocator_ != nullptr && Etag_Codec::read(node, io, options, 1);
}

bool Etag_Codec::write(const Etag* node, Io& io, int depth) {
  const size_t count = node->child_count();
  // A count above 0xFFFF would not fit the count field, and types above double are ones the reader
  // rejects.
  if (count > k_max_children || node->type_ > Etag::k_type_double) return false;
  // A node at the maximum depth may not have children, the same limit read() enforces.
  if (count > 0 && depth >= Etag::k_max_depth) return false;

  io.write_u8(static_cast<uint8_t>(node->type_ | (count > 0 ? k_has_children : 0)));
  io.write_u16(node->tag_);
  switch (node->type_) {
    case Etag::k_type_null:
      // A null node carries no value on the wire, as the reader expects:
      // every tree we encode decodes back to the same tree.
      break;
    case Etag::k_type_blob:
      // The blob length travels as 16 bits.
      if (node->length_ > Etag::k_max_blob) return false;
      io.write_u16(static_cast<uint16_t>(node->length_));
      if (node->length_ != 0)
        io.write_exact(node->value_.bytes, static_cast<int32_t>(node->length_));
      break;
    case Etag::k_type_uint8:
      io.write_u8(static_cast<uint8_t>(node->value_.integer));
      break;
    case Etag::k_type_uint16:
      io.write_u16(static_cast<uint16_t>(node->value_.integer));
      break;
    case Etag::k_type_uint32:
      io.write_u32(static_cast<uint32_t>(node->value_.integer));
      break;
    case Etag::k_type_uint64:
      io.write_u64(node->value_.integer);
      break;
    case Etag::k_type_string: {
      // Readers strip one leading byte-order mark: a text that begins with
      // one of its own goes behind another, so that it arrives whole.
      const std::string_view text = node->text();
      const bool marked = text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF";
      io.write_string(std::string(text), marked || (node->flags_ & Etag::k_flag_utf8) != 0);
      break;
    }
    case Etag::k_type_double:
      // Doubles travel as text, so only the six significant digits of double_text survive a round
      // trip.
      io.write_string(double_text(node->value_.real), false);
      break;
  }
  // A childless node writes no count, matching its clear head bit.
  if (count == 0) return true;

  io.write_u16(static_cast<uint16_t>(count));
  for (const Etag* child : node->children()) {
    // Stops at the first failing child; whatever was already written stays in io.
    if (!write(child, io, depth + 1)) return false;
  }
  return true;
}

bool Etag_Codec::read(Etag* node, Io& io, uint32_t options, int depth) {
  Allocator* arena = node->allocator_;
  // Any previous children and value are abandoned in the arena, not freed.
  node->clear_node();
  const uint8_t head = io.read_u8();
  node->tag_ = io.read_u16();
  // The type comes from the low seven bits; the children bit is tested later.
  const uint8_t type = head & k_type_mask;

  switch (type) {
    case Etag::k_type_null:
      break;
    case Etag::k_type_blob: {
      const uint16_t length = io.read_u16();
      if (length == 0) break;
      // Refuse before allocating: the bytes must be there.
      if (remaining(io) < length) throw_short_read();
      char* bytes = static_cast<char*>(arena->allocate(length));
      if (bytes == nullptr) {
        node->flags_ |= Etag::k_flag_allocation_failed;
        return false;
      }
      io.read_exact(bytes, length);
      // Length and pointer are set only after the bytes are read, so a throw leaves the node
      // without a value.
      node->length_ = length;
      node->value_.bytes = bytes;
      break;
    }
    case Etag::k_type_uint8:
      node->value_.integer = io.read_u8();
      break;
    case Etag::k_type_uint16:
      node->value_.integer = io.read_u16();
      break;
    case Etag::k_type_uint32:
      node->value_.integer = io.read_u32();
      break;
    case Etag::k_type_uint64:
      node->value_.integer = io.read_u64();
      break;
    case Etag::k_type_string: {
      bool utf8 = (options & Etag::k_option_convert_utf8) != 0;
      const std::string text = io.read_string(utf8);
      // The node's flag follows utf8 as it stands after read_string returns.
      if (utf8) node->flags_ |= Etag::k_flag_utf8;
      char* copy = static_cast<char*>(arena->allocate(text.size() + 1));
      if (copy == nullptr) {
        node->flags_ |= Etag::k_flag_allocation_failed;
        return false;
      }
      // Copying size + 1 bytes takes the terminating zero as well.
      std::memcpy(copy, text.c_str(), text.size() + 1);
      node->length_ = static_cast<uint32_t>(text.size());
      node->value_.bytes = copy;
      break;
    }
    case Etag::k_type_double: {
      bool utf8 = false;
      double value = 0;
      // A text that does not start with a number fails the node.
      if (!parse_double(io.read_string(utf8), value)) return false;
      node->value_.real = value;
      break;
    }
    default:
      // An unknown type fails before type_ is set, so the node stays null.
      return false;
  }
  // Set only after the value was read, so every earlier failure leaves k_type_null.
  node->type_ = type;
  if ((head & k_has_children) == 0) return true;

  const uint16_t count = io.read_u16();
  // A set children bit with a count of 0 is accepted as having no children.
  if (count == 0) return true;
  if (depth >= Etag::k_max_depth) return false;
  // A hostile count must not buy a large block: every child needs input.
  if (remaining(io) < k_min_node_bytes * count) throw_short_read();
  Etag::Children* block = node->new_block(count);
  if (block == nullptr) {
    node->flags_ |= Etag::k_flag_allocation_failed;
    return false;
  }
  // count is the full count from the start. The zeroed slots keep any children not yet read null,
  // so a failed read leaves a tree that iteration and child_count still walk.
  block->count = count;
  node->children_ = block;
  for (uint32_t i = 0; i < count; ++i) {
    Etag* child = Etag::create(arena, 0);
    if (child == nullptr) {
      node->flags_ |= Etag::k_flag_allocation_failed;
      return false;
    }
    block->slots()[i] = child;
    // Recursion is bounded by k_max_depth, checked above before any child is read.
    if (!read(child, io, options, depth + 1)) return false;
  }
  return true;
}

// --- the log form -------------------------------------------------------------

namespace {

std::string tag_name(uint16_t tag, const Etag::Etag_Name_Map* map) {
  // Without a map the tag is shown as a decimal number.
  return map != nullptr ? map->name(tag) : std::to_string(tag);
}

std::string value_text(const Etag& node) {
  switch (node.type()) {
    case Etag::k_type_uint8:
    case Etag::k_type_uint16:
    case Etag::k_type_uint32:
    case Etag::k_type_uint64:
      return std::to_string(node.integer());
    case Etag::k_type_string:
      return std::string(node.text());
    case Etag::k_type_double:
      return double_text(node.real());
    case Etag::k_type_blob: {
      static constexpr char k_hex[] = "0123456789ABCDEF";
      // At most 32 bytes, so at most 64 hex digits; the full length appears in the l attribute.
      const uint32_t shown =
          node.value_length() < k_dump_blob_bytes ? node.value_length() : k_dump_blob_bytes;
      std::string hex;
      hex.reserve(2 * shown);
      for (uint32_t i = 0; i < shown; ++i) {
        // The high nibble comes first, two digits per byte.
        hex += k_hex[node.bytes()[i] >> 4];
        hex += k_hex[node.bytes()[i] & 0xF];
      }
      return hex;
    }
    default:
      return std::string();
  }
}

// Writes one element's opening; true when its children follow.
bool open_element(const Etag& node, int depth, const Etag::Etag_Name_Map* map, std::string& line) {
  // Two spaces per level; a negative depth is indented as 0.
  line.assign(2 * static_cast<size_t>(depth < 0 ? 0 : depth), ' ');
  line += '<';
  line += tag_name(node.tag(), map);
  line += " v='";
  line += value_text(node);
  line += "' t='";
  line += Etag::type_name(node.type());
  line += '\'';
  if (node.type() == Etag::k_type_blob) {
    line += " l='";
    line += std::to_string(node.value_length());
    line += '\'';
  }
  const bool nested = node.child_count() > 0;
  // A childless node closes itself; otherwise dump() writes the closing tag after its children.
  line += nested ? ">\n" : "/>\n";
  return nested;
}

}  // namespace

// Iterative, so that no tree, however deep its builder made it, can exhaust
// the stack of the thread that logs it.
size_t Etag::dump(const Etag* node, std::ostream& out, int depth, const Etag_Name_Map* map) {
  if (node == nullptr) return 0;
  struct Frame {
    const Etag* node;
    Child_Iterator next;
    int depth;
  };
  size_t written = 0;
  std::string line;
  std::vector<Frame> stack;
  auto open = [&](const Etag* element, int level) {
    const bool nested = open_element(*element, level, map, line);
    out << line;
    written += line.size();
    // Only nodes with children get a frame; the frame holds the iterator of the next child to
    // open.
    if (nested) stack.push_back(Frame{element, element->children().begin(), level});
  };
  open(node, depth);
  while (!stack.empty()) {
    Frame& top = stack.back();
    // An iterator at the end has a null block and slot 0, which this end value matches.
    if (top.next != Child_Iterator(nullptr, 0)) {
      const Etag* child = *top.next;
      // The iterator is advanced before open(), because open() may push a frame and move the
      // vector's storage, leaving `top` dangling.
      ++top.next;
      open(child, top.depth + 1);
      continue;
    }
    // The closing tag uses the indentation of its opening line.
    line.assign(2 * static_cast<size_t>(top.depth < 0 ? 0 : top.depth), ' ');
    line += "</";
    line += tag_name(top.node->tag(), map);
    line += ">\n";
    out << line;
    written += line.size();
    stack.pop_back();
  }
  return written;
}

// Adds to the caller's memory and does not reset it, so totals can be summed over several trees.
size_t Etag::count_nodes(const Etag* node, size_t& memory) {
  if (node == nullptr) return 0;
  size_t count = 0;
  std::vector<const Etag*> pending{node};
  while (!pending.empty()) {
    const Etag* current = pending.back();
    pending.pop_back();
    ++count;
    memory += k_node_estimate;
    if (current->type_ == k_type_blob || current->type_ == k_type_string)
      memory += current->length_;
    for (const Children* block = current->children_; block != nullptr; block = block->next) {
      // Each block counts its full capacity, since that is what was allocated, even when slots are
      // empty.
      memory += k_block_estimate + k_slot_estimate * block->capacity;
      for (uint32_t i = 0; i < block->count; ++i) {
        if (block->slots()[i] != nullptr) pending.push_back(block->slots()[i]);
      }
    }
  }
  return count;
}

// --- root -----------------------------------------------------------------------

Etag_Root::Etag_Root() : Allocator(k_default_chunk_size), Etag(static_cast<Allocator*>(this)) {
  // Allocator is the first base, so it is built before Etag receives this as its allocator.
  set_tag(1);
  set_uint16(0);
}

void Etag_Root::reset_tree() {
  // Children and string or blob values point into the arena, so they are dropped before
  // release_all frees its memory. Integer and double values are kept.
  clear_children();
  if (type() == k_type_blob || type() == k_type_string) set_null();
  release_all();
}

}  // namespace qz::common
