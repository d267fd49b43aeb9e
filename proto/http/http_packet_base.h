// What requests and responses share: headers in the order they were first
// set, the "Pragma" items, a body, the parser and the serialiser.
//
// parse() reads a message that the HTTP decoder has already framed: the
// bytes must be followed by one zero byte (the caller's guarantee), and
// nothing beyond `length` is ever read. A body is read only when it is
// complete and smaller than the max body; otherwise size() is the header
// length alone. Every malformed input gives -1, with no message.
//
// A message is built and read by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory_resource>
#include <string>
#include <string_view>

#include "common/io.h"
#include "common/memory_block.h"
#include "common/packet.h"
#include "proto/http/field_list.h"
#include "proto/http/http_constants.h"

namespace qz::proto::http {

class Http_Packet_Base : public common::Packet {
 public:
  // The containers of a message take their memory from the message's own
  // arena (see field_list.h), so parsing a typical request allocates only
  // for long values.
  using Text = http::Text;
  using Field_Map = http::Field_Map;
  using Field_List = http::Field_List;

  ~Http_Packet_Base() override;

  // Serialises the message with its body into `out`, written from its first
  // byte (what the block held is replaced). Returns the block's data length,
  // or -1 (negative keep, out of memory).
  int32_t to_mb(common::Memory_Block& out, int32_t keep) override;
  // parse(bytes, length, k_max_body, flags).
  int32_t from_mb(const char* bytes, int32_t length, uint32_t flags) override;
  // Bytes used by the last parse (header block, plus the body when it was
  // read) or written by the last to_mb.
  int32_t size() override;
  // The serialised message, with the body only when `with_body` is non-zero;
  // "error" when nothing could be written.
  std::string to_string(int32_t with_body) override;

  // Parses into a freshly constructed message. 0 or -1.
  virtual int32_t parse(const char* bytes, int32_t length, int32_t max_body, uint32_t flags);
  // Sets a header, keeping the position where it was first set. Names are
  // case-sensitive: "Content-Length" and "content-length" are two headers.
  virtual void set_header(std::string_view name, std::string_view value);
  // A null or empty value stores "".
  virtual void set_pragma(std::string_view name, const char* value);
  // Start line, headers in order, the "Pragma" line, the blank line, then the
  // body unless `headers_only`. 0, or -1 when the stream failed.
  virtual int32_t write_to(common::Io& io, bool headers_only);
  virtual void format_start_line(std::string& out) = 0;
  // `line` excludes its terminator and leading spaces. 0 or -1.
  virtual int32_t parse_start_line(std::string_view line) = 0;
  virtual int32_t parse_header_line(std::string_view line);

  // Stores n and sets the "Content-Length" header to it in decimal.
  void set_content_length(int64_t n);
  int64_t content_length() const { return content_length_; }
  // The header's value, or null when it is not set.
  const Text* get_header(std::string_view name) const;
  const Text* get_referer() const { return get_header("Referer"); }

  // Each header once, with its current value, in the order first set.
  const Field_List& headers() const { return headers_; }
  const Field_Map& pragmas() const { return pragmas_; }

  // The body bytes (data length excludes the zero byte that follows them).
  const common::Memory_Block& body() const { return body_; }
  std::string_view body_view() const { return std::string_view(body_.start, body_.size()); }
  // Replaces the body by a zero-terminated copy of n bytes (none for n = 0).
  // The content length is left alone. False when out of memory.
  bool set_body(const void* bytes, size_t n);

  // True for HTTP/1.1, false for HTTP/1.0; the service reads it as
  // keep-alive.
  bool minor_version_one() const { return minor_version_one_; }
  void set_minor_version_one(bool one) { minor_version_one_ = one; }
  int32_t direction() const { return direction_; }
  void set_direction(int32_t direction) { direction_ = direction; }
  // Header length + declared content length, as last parsed or encoded.
  int64_t total_size() const { return total_size_; }

 protected:
  explicit Http_Packet_Base(int32_t direction);

  // For the fields of derived classes. Memory taken from it is given back
  // only when the message is destroyed: a message is built, or parsed, once
  // and then read or sent, so its fields only grow.
  std::pmr::memory_resource* arena() { return &arena_; }

 private:
  // Room for a typical browser request; more spills over to the heap.
  static constexpr size_t k_arena_bytes = 2048;
  alignas(std::max_align_t) std::byte arena_buffer_[k_arena_bytes];
  std::pmr::monotonic_buffer_resource arena_;
  Field_List headers_;
  Field_Map pragmas_;
  bool minor_version_one_ = false;
  int32_t direction_;
  int64_t total_size_ = 0;
  int64_t content_length_ = 0;
  int32_t wire_size_ = 0;
  common::Memory_Block body_;
};

}  // namespace qz::proto::http
