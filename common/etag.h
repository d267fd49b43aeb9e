// The tagged tree carried by peer-to-peer tree messages: every node has a
// 16-bit tag, a typed value and an ordered list of children. All nodes,
// children blocks and value bytes of one tree come from one arena
// (Allocator) and die together with it; a node is never freed on its own, so
// every pointer into a tree is valid until its arena releases its chunks.
//
// Binary form of one node (big-endian):
//   head   1 byte   type code in the low 7 bits; 0x80 when children follow
//   tag    2 bytes
//   value  by type  null: nothing; blob: u16 length + bytes; uint8/16/32/64:
//                   1/2/4/8 bytes; string: Io::write_string (with the UTF-8
//                   mark when the node's utf8 flag is set); double: its
//                   decimal text (six significant digits) as a string
//   count  2 bytes  only with 0x80: the number of children, whose encodings
//                   follow in order
//
// A tree belongs to one thread at a time; nothing is locked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>

#include "common/allocator.h"
#include "common/io.h"

namespace qz::common {

class Etag {
 public:
  enum Type : uint8_t {
    k_type_null = 0,
    k_type_blob = 1,
    k_type_uint8 = 2,
    k_type_uint16 = 3,
    k_type_uint32 = 4,
    k_type_uint64 = 5,
    k_type_string = 6,
    k_type_double = 7,
    // Named in dumps, but no codec carries them: encoding and decoding fail.
    k_type_ipv4 = 8,
    k_type_number = 9,
  };

  enum Flag : uint8_t {
    // An arena allocation failed while decoding this node.
    k_flag_allocation_failed = 2,
    // The string is sent (or arrived) UTF-8 encoded behind a byte-order mark.
    k_flag_utf8 = 4,
  };

  // read_tree option: convert strings that carry the UTF-8 mark to the ANSI
  // code page.
  static constexpr uint32_t k_option_convert_utf8 = 1;
  // Deepest tree that encodes or decodes, the root being level 1. Messages
  // of this family are a handful of levels deep (root, list, node, fields);
  // 64 leaves ample room while keeping the recursive codec to a few
  // kilobytes of stack on any worker thread, sanitizers included.
  static constexpr int k_max_depth = 64;
  // The blob length field has 16 bits.
  static constexpr size_t k_max_blob = 65535;
  // What count_nodes() counts for one node and for a children block, whatever
  // the machine's pointer size: the figures of the family's log lines.
  static constexpr size_t k_node_estimate = 24;
  static constexpr size_t k_block_estimate = 12;
  static constexpr size_t k_slot_estimate = 4;

  // Turns tag codes into names for dump(). A packet family supplies its own.
  class Etag_Name_Map {
   public:
    virtual ~Etag_Name_Map();
    virtual std::string name(uint16_t tag) const = 0;
  };

  // A run of child slots. A node's children are its blocks' slots in order,
  // block by block; slots [0, count) are in use and a null slot among them is
  // skipped by every walk.
  struct Children {
    Children* next;
    uint32_t capacity;
    uint32_t count;

    Etag** slots() { return reinterpret_cast<Etag**>(this + 1); }
    Etag* const* slots() const { return reinterpret_cast<Etag* const*>(this + 1); }
  };

  // Walks the non-null children in order.
  class Child_Iterator {
   public:
    Child_Iterator(const Children* block, uint32_t slot) : block_(block), slot_(slot) { settle(); }
    Etag* operator*() const { return block_->slots()[slot_]; }
    Child_Iterator& operator++() {
      ++slot_;
      settle();
      return *this;
    }
    bool operator==(const Child_Iterator& other) const {
      return block_ == other.block_ && slot_ == other.slot_;
    }
    bool operator!=(const Child_Iterator& other) const { return !(*this == other); }

   private:
    void settle();
    const Children* block_;
    uint32_t slot_;
  };

  struct Child_Range {
    const Children* first;
    Child_Iterator begin() const { return Child_Iterator(first, 0); }
    Child_Iterator end() const { return Child_Iterator(nullptr, 0); }
  };

  // A null node with tag 0 in `allocator`'s tree. Nodes of a tree are made
  // with add_child() or create(); only roots live outside an arena.
  explicit Etag(Allocator* allocator) : allocator_(allocator) { value_.integer = 0; }
  Etag(const Etag&) = delete;
  Etag& operator=(const Etag&) = delete;

  // A new null node with this tag carved from `allocator`, attached to
  // nothing; null when the arena is exhausted.
  static Etag* create(Allocator* allocator, uint16_t tag);

  // --- the codec and the log form ------------------------------------------

  // Writes the node and its subtree. False for a value type without a codec
  // (8, 9 or unknown), a tree deeper than k_max_depth, more than 65535
  // children or a blob longer than k_max_blob. The stream raises
  // Io_Exception when it cannot take the bytes.
  static bool write_tree(const Etag* node, Io& io);
  // Fills `node` (attached to an arena, its previous value and children
  // dropped) and its subtree from the stream, every new node carved from
  // node's arena. False for a type without a codec, a double whose text is no
  // number, a tree deeper than k_max_depth or an exhausted arena (then the
  // node's k_flag_allocation_failed is set). Input that ends too early, or
  // declares more bytes or children than the stream holds, raises
  // Io_Exception before anything is allocated for it, so an arena never
  // grows beyond a small multiple of the stream's size.
  static bool read_tree(Etag* node, Io& io, uint32_t options);
  // The indented element form used in logs, starting at `depth` (2 spaces a
  // level); tags are named by `map`, or printed in decimal without one.
  // Returns the number of characters written.
  static size_t dump(const Etag* node, std::ostream& out, int depth, const Etag_Name_Map* map);
  // Number of nodes in the subtree; adds its memory estimate to `memory`.
  static size_t count_nodes(const Etag* node, size_t& memory);
  // The dump name of a value type ("unkown" for null and unknown codes).
  static const char* type_name(uint8_t type);

  // --- building --------------------------------------------------------------

  // Appends a new null node with this tag to the children. Null when the
  // arena is exhausted (the tree is unchanged then).
  Etag* add_child(uint16_t tag);
  // The first child with this tag after `after` (from the start when null),
  // or null.
  Etag* find_child(uint16_t tag, const Etag* after = nullptr) const;
  // Number of non-null children.
  size_t child_count() const;
  Child_Range children() const { return Child_Range{children_}; }
  // Forgets the children; their memory stays in the arena until it is
  // released.
  void clear_children() { children_ = nullptr; }

  void set_tag(uint16_t tag) { tag_ = tag; }
  void set_null();
  void set_uint8(uint8_t value) { set_integer(k_type_uint8, value); }
  void set_uint16(uint16_t value) { set_integer(k_type_uint16, value); }
  void set_uint32(uint32_t value) { set_integer(k_type_uint32, value); }
  void set_uint64(uint64_t value) { set_integer(k_type_uint64, value); }
  void set_double(double value);
  // Any type code with an integer value, also those without a codec (8, 9,
  // unknown codes), which a tree may hold in memory and dump but never
  // encode. False for blob, string and double, whose values are not
  // integers (node unchanged).
  bool set_typed_integer(uint8_t type, uint64_t value);
  // Copies the text (zero-terminated) into the arena; with `utf8` the text
  // is sent UTF-8 encoded behind the byte-order mark. False when the arena is
  // exhausted or the text does not fit a 32-bit length (node unchanged).
  bool set_string(std::string_view text, bool utf8 = false);
  // Copies the bytes into the arena. False beyond k_max_blob bytes or when
  // the arena is exhausted (node unchanged).
  bool set_blob(const void* bytes, size_t length);
  void set_flags(uint8_t flags) { flags_ = flags; }

  // --- reading ---------------------------------------------------------------

  Allocator* allocator() const { return allocator_; }
  uint16_t tag() const { return tag_; }
  uint8_t type() const { return type_; }
  uint8_t flags() const { return flags_; }
  // The value of an integer node (every type but null, blob, string and
  // double, which give 0).
  uint64_t integer() const;
  // The value of a double node; 0 for other types.
  double real() const { return type_ == k_type_double ? value_.real : 0.0; }
  // The bytes of a string or blob node (empty for other types). A string's
  // bytes are followed by a zero byte.
  std::string_view text() const;
  uint32_t value_length() const { return length_; }
  const unsigned char* bytes() const {
    return reinterpret_cast<const unsigned char*>(length_ != 0 ? value_.bytes : nullptr);
  }

 protected:
  // Resets tag, type, value, flags and children: a null node with tag 0.
  void clear_node();

 private:
  void set_integer(uint8_t type, uint64_t value);
  Children* new_block(uint32_t capacity);

  Allocator* allocator_;
  Children* children_ = nullptr;
  uint8_t flags_ = 0;
  uint8_t type_ = k_type_null;
  uint16_t tag_ = 0;
  // Blob and string only: byte count (without the string's zero byte).
  uint32_t length_ = 0;
  union {
    uint64_t integer;
    double real;
    char* bytes;  // blob and string: in the arena
  } value_;

  friend class Etag_Codec;
};

// The root of a tree together with the tree's arena. A new root has tag 1,
// type uint16, value 0, no children, and an empty arena with chunk size 1024.
class Etag_Root : public Allocator, public Etag {
 public:
  Etag_Root();

  Etag& root() { return *this; }
  const Etag& root() const { return *this; }
  // Drops the tree: the root loses its children (and its value, when that
  // lived in the arena) and the arena releases every chunk.
  void reset_tree();
};

}  // namespace qz::common
