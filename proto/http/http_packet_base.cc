#include "proto/http/http_packet_base.h"

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <limits>

#include "common/memory_io.h"
#include "proto/http/http_text.h"

namespace qz::proto::http {

namespace {

// The line feed that ends the line starting at p, or null when there is
// none before `limit`.
const char* find_line_feed(const char* p, const char* limit) {
  return static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(limit - p)));
}

std::string_view trim_trailing_spaces(std::string_view text) {
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

int64_t saturating_add(int64_t a, int64_t b) {
  if (b > 0 && a > std::numeric_limits<int64_t>::max() - b) {
    return std::numeric_limits<int64_t>::max();
  }
  if (b < 0 && a < std::numeric_limits<int64_t>::min() - b) {
    return std::numeric_limits<int64_t>::min();
  }
  return a + b;
}

void write_text(common::Io& io, std::string_view text) {
  if (text.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max())) {
    throw common::Io_Exception(common::k_io_error_kind, common::k_write_io_failure);
  }
  io.write_exact(text.data(), static_cast<int32_t>(text.size()));
}

}  // namespace

Http_Packet_Base::Http_Packet_Base(int32_t direction)
    : Packet(common::k_protocol_http),
      arena_(arena_buffer_, sizeof arena_buffer_, std::pmr::new_delete_resource()),
      headers_(&arena_),
      pragmas_(&arena_),
      direction_(direction) {
  body_.make_empty();
}

Http_Packet_Base::~Http_Packet_Base() { body_.release(); }

int32_t Http_Packet_Base::from_mb(const char* bytes, int32_t length, uint32_t flags) {
  return parse(bytes, length, k_max_body, flags);
}

int32_t Http_Packet_Base::size() { return wire_size_; }

//   start line \r\n | header \r\n ... | \r\n | body (content length bytes)
//   '---------------- header length H ------'
// Lines may end in a bare \n as well; leading spaces of a line are skipped.
int32_t Http_Packet_Base::parse(const char* bytes, int32_t length, int32_t max_body, uint32_t) {
  if (bytes == nullptr || length <= 0) return -1;
  const char* const end = bytes + length;
  // Lines are text, and text ends at the first zero byte: no line feed
  // beyond it counts.
  const void* zero = std::memchr(bytes, '\0', static_cast<size_t>(length));
  const char* const text_end = zero ? static_cast<const char*>(zero) : end;
  const char* p = bytes;
  bool start_line_seen = false;
  int32_t header_length = 0;
  for (;;) {
    while (p < end && *p == ' ') ++p;
    const char* lf = p < text_end ? find_line_feed(p, text_end) : nullptr;
    if (lf == nullptr) return -1;
    const char* line_end = lf > p && lf[-1] == '\r' ? lf - 1 : lf;
    const char* next = lf + 1;
    if (line_end == p) {
      header_length = static_cast<int32_t>(next - bytes);
      break;
    }
    if (next >= end) return -1;
    const std::string_view line(p, static_cast<size_t>(line_end - p));
    const int32_t result = start_line_seen ? parse_header_line(line) : parse_start_line(line);
    if (result < 0) return -1;
    start_line_seen = true;
    p = next;
  }
  // A header block without a start line is not a message.
  if (!start_line_seen) return -1;

  wire_size_ = header_length;
  total_size_ = saturating_add(header_length, content_length_);
  // Only a complete body smaller than the limit is read; the decoder frames
  // larger ones itself.
  if (content_length_ == 0 || content_length_ >= max_body ||
      static_cast<int64_t>(length) - header_length < content_length_) {
    return 0;
  }
  if (!set_body(bytes + header_length, static_cast<size_t>(content_length_))) return -1;
  wire_size_ += static_cast<int32_t>(content_length_);
  return 0;
}

int32_t Http_Packet_Base::parse_header_line(std::string_view line) {
  while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos) return -1;
  const size_t n = colon < k_max_header_name ? colon : k_max_header_name;
  if (n == 0 || n >= line.size()) return -1;
  const std::string_view name = trim_trailing_spaces(line.substr(0, n));

  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
  value = trim_trailing_spaces(value.substr(0, k_max_header_value));

  if (name == "Pragma" && !value.empty()) {
    split_pairs(value, ',', pragmas_);
  } else {
    headers_.set(name, value);
  }
  if (!value.empty() && equals_ignore_case(name, "content-length")) {
    const int64_t n = parse_decimal(value);
    // A negative length would describe no message at all.
    if (n < 0) return -1;
    content_length_ = n;
  }
  return 0;
}

void Http_Packet_Base::set_header(std::string_view name, std::string_view value) {
  headers_.set(name, value);
}

void Http_Packet_Base::set_pragma(std::string_view name, const char* value) {
  set_field(pragmas_, name, value == nullptr ? std::string_view() : std::string_view(value));
}

void Http_Packet_Base::set_content_length(int64_t n) {
  content_length_ = n;
  set_header("Content-Length", std::to_string(n));
}

const Http_Packet_Base::Text* Http_Packet_Base::get_header(std::string_view name) const {
  return headers_.find(name);
}

bool Http_Packet_Base::set_body(const void* bytes, size_t n) {
  if (n == 0) {
    body_.release();
    return true;
  }
  if (n >= static_cast<size_t>(std::numeric_limits<int32_t>::max())) return false;
  common::Memory_Block fresh;
  if (!fresh.allocate(static_cast<int32_t>(n + 1))) return false;
  std::memcpy(fresh.start, bytes, n);
  fresh.end = fresh.start + n;
  fresh.start[n] = '\0';
  body_.release();
  body_.swap(fresh);
  return true;
}

int32_t Http_Packet_Base::write_to(common::Io& io, bool headers_only) {
  try {
    std::string line;
    format_start_line(line);
    write_text(io, line);
    for (const auto& [name, value] : headers_) {
      write_text(io, name);
      write_text(io, ": ");
      write_text(io, value);
      write_text(io, "\r\n");
    }
    if (!pragmas_.empty()) {
      std::string text;
      for (const auto& [key, value] : pragmas_) {
        if (!text.empty()) text += ", ";
        text += key;
        if (!value.empty()) {
          text += "=";
          text += value;
        }
      }
      // Blanks alone would read back as an empty value, which is an ordinary
      // "Pragma" header rather than pragmas: such a line carries nothing and
      // is left out.
      if (text.find_first_not_of(' ') != std::string::npos) {
        write_text(io, "Pragma: ");
        write_text(io, text);
        write_text(io, "\r\n");
      }
    }
    write_text(io, "\r\n");
    if (!headers_only && !body_.empty()) write_text(io, body_view());
    return 0;
  } catch (const common::Io_Exception& e) {
    std::cerr << "Http_Packet_Base::write_to: error: " << e.message() << std::endl;
    return -1;
  }
}

int32_t Http_Packet_Base::to_mb(common::Memory_Block& out, int32_t keep) {
  if (keep < 0) return -1;
  common::Memory_Io io(&out);
  if (write_to(io, false) < 0) return -1;
  const auto written = static_cast<int32_t>(io.tell());
  // The stream writes from the block's first byte; cut anything the block
  // held beyond what was written, so stale bytes are never sent.
  if (!io.truncate(written)) return -1;
  wire_size_ = written;
  total_size_ = saturating_add(written - body_.size(), content_length_);
  return out.size();
}

std::string Http_Packet_Base::to_string(int32_t with_body) {
  common::Memory_Io io(k_text_grow_step);
  write_to(io, with_body == 0);
  if (io.size() == 0) return "error";
  return std::string(io.data(), static_cast<size_t>(io.size()));
}

}  // namespace qz::proto::http
