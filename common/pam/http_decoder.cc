#include "common/pam/http_decoder.h"

#include <cstring>
#include <string_view>

#include "proto/http/request.h"
#include "proto/http/response.h"

namespace qz::common::pam {

namespace {

constexpr int32_t k_min_length = 10;
constexpr int32_t k_max_header = 8192;

// Method prefixes and how many characters of each are compared.
struct Prefix {
  const char* text;
  size_t length;
};
constexpr Prefix k_prefixes[] = {
    {"GET ", 4},   {"PUT ", 4},   {"POST", 4},    {"HEAD", 4},  {"HTTP", 4},    {"LINK", 4},
    {"DELETE", 6}, {"UNLINK", 6}, {"OPTIONS", 7}, {"TRACE", 5}, {"CONNECT", 7}, {"ZEF-SEARCH", 8},
};

bool starts_with_method(std::string_view text) {
  for (const Prefix& p : k_prefixes) {
    if (text.size() >= p.length && text.compare(0, p.length, p.text, p.length) == 0) return true;
  }
  return false;
}

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// The declared length after "Content-Length" (or "Content-length"), read as
// the scan " \t: \t%u" reads it 14 characters after the name's start: white
// space, a ":", white space, an unsigned decimal with an optional sign (a
// negative one wraps to a huge value, a body never waited for). -1 when that
// yields no number; 0 when there is no such name.
int64_t declared_length(std::string_view text) {
  constexpr int64_t k_huge = int64_t{1} << 40;
  size_t at = text.find("Content-Length");
  if (at == std::string_view::npos) at = text.find("Content-length");
  if (at == std::string_view::npos) return 0;
  at += 14;
  while (at < text.size() && is_space(text[at])) ++at;
  if (at >= text.size() || text[at] != ':') return -1;
  ++at;
  while (at < text.size() && is_space(text[at])) ++at;
  bool negative = false;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
  if (at >= text.size() || text[at] < '0' || text[at] > '9') return -1;
  int64_t value = 0;
  for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
    // Saturate: anything this large is "not waited for" all the same.
    if (value < k_huge) value = value * 10 + (text[at] - '0');
  }
  return negative && value != 0 ? k_huge : value;
}

}  // namespace

int32_t Http_Decoder::decode(const char* bytes, int32_t length, uint32_t flags,
                             std::shared_ptr<Packet>& out) {
  return decode(bytes, length, flags, out, true);
}

int32_t Http_Decoder::decode(const char* bytes, int32_t length, uint32_t flags,
                             std::shared_ptr<Packet>& out, bool with_body) {
  if (length < k_min_length) return k_decode_more;
  // Searches run over the given bytes only: the zero byte after them is the
  // caller's and a zero inside them ends nothing here.
  const std::string_view text(bytes, static_cast<size_t>(length));
  if (!starts_with_method(text)) return k_decode_invalid;

  size_t header_end = text.find("\r\n\r\n");
  if (header_end != std::string_view::npos) {
    header_end += 4;
  } else if ((header_end = text.find("\n\n")) != std::string_view::npos) {
    header_end += 2;
  } else {
    return length < k_max_header ? k_decode_more : k_decode_invalid;
  }

  int64_t message_length = static_cast<int64_t>(header_end);
  if (with_body) {
    const int64_t declared = declared_length(text);
    if (declared < 0) return k_decode_invalid;
    if (declared < max_body_ && length < message_length + declared) return k_decode_more;
    message_length += declared;
  }
  // A body too large to wait for is only partly here: never hand the parser
  // more than was given.
  if (message_length > length) message_length = length;

  std::shared_ptr<proto::http::Http_Packet_Base> message;
  if (text.compare(0, 4, "HTTP") == 0) {
    message = std::make_shared<proto::http::Response>();
  } else {
    message = std::make_shared<proto::http::Request>();
  }
  out = message;
  return message->parse(bytes, static_cast<int32_t>(message_length), max_body_, flags) >= 0
             ? k_decode_packet
             : k_decode_invalid;
}

}  // namespace qz::common::pam
