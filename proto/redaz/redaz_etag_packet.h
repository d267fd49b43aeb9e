// A tree message: the packet is the root of its own tagged tree. The root's
// tag is the message's CE type and its value the message type.
//
// Three states: built (a tree in the packet's arena), decoded (a tree built
// from bytes), or held encoded (the cache filled by a from_mb with flag 1 or
// by to_string). While the cache holds bytes, to_mb sends them unchanged:
// call clear_cache() after changing a tree that was already encoded.
//
// Format 3 carries the plain tree, format 4 the tree in a ZIP archive (see
// redaz_format.h); format 5 has a name but no codec.
#pragma once

#include <string>
#include <string_view>

#include "common/etag.h"
#include "proto/redaz/redaz_packet.h"

namespace qz::proto::redaz {

class Redaz_Etag_Packet : public Redaz_Packet, public common::Etag_Root {
 public:
  // from_mb flags.
  static constexpr uint32_t k_keep_encoded = 1;  // keep the bytes, build no tree
  static constexpr uint32_t k_keep_utf8 = 2;     // leave UTF-8 strings unconverted
  // Flag bits from this one upward are the tree reader's option bits from
  // k_first_passed_option upward (flag bit 9 is option bit 8, and so on).
  static constexpr int k_first_passed_flag = 9;
  static constexpr int k_first_passed_option = 8;
  // The read_tree options that from_mb uses for these flags: bit 0 (convert
  // UTF-8) unless k_keep_utf8, and the passed bits.
  static uint32_t tree_options(uint32_t flags);

  // The family's tag names; codes without a name print as "%04x".
  class Etag_Name_Map : public common::Etag::Etag_Name_Map {
   public:
    std::string name(uint16_t tag) const override;
  };
  static const Etag_Name_Map& name_map();

  explicit Redaz_Etag_Packet(uint16_t format = k_format_etag);
  ~Redaz_Etag_Packet() override;

  // Encodes the packet in place of out's data and returns its length, or -1
  // (negative keep, unknown format, a tree without a codec). Format 4 falls
  // back to format 3, and the packet's format becomes 3, when the archive
  // would not save at least 32 bytes or cannot be made. With the cache
  // filled, its bytes are appended to what `out` holds instead. With keep 0
  // and the packet's own cache as `out`, the tree is dropped after encoding.
  int32_t to_mb(common::Memory_Block& out, int32_t keep) override;
  // Decodes a packet of format 3 or 4 (the declared size of bytes; the rest
  // is left alone), replacing the tree. With k_keep_encoded only the bytes
  // are kept, whatever their format. 0, or -1 on a short or broken packet.
  int32_t from_mb(const char* bytes, int32_t length, uint32_t flags) override;
  // "<format>,type = <CE type>,size = <size>,ope = <type> <type name>";
  // level 1 adds the node count and memory estimate and a line feed, level 2
  // then the tree's dump. A packet never encoded is first encoded into its
  // cache (keep 1).
  std::string to_string(int32_t level) override;

  // The cached encoding (empty unless held encoded).
  std::string_view cached() const { return std::string_view(cache_.start, cache_.size()); }
  // The packet's own cache: to_mb(cache_block(), 0) leaves the packet held
  // encoded, its tree dropped.
  common::Memory_Block& cache_block() { return cache_; }
  void clear_cache() { cache_.end = cache_.start; }

 private:
  bool encode(common::Memory_Block& out);

  common::Memory_Block cache_;
};

}  // namespace qz::proto::redaz
