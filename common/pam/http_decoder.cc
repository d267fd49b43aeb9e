#include "common/pam/http_decoder.h"

#include <cctype>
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

// The declared length of the "Content-Length" header line (the name in any
// case, as the parser reads it) among the header lines of `head`, the
// request's own header block: a name inside the request line, in another
// header's name or value, or in a later pipelined request does not count.
// The value reads as the scan " \t%u" reads it: white space, an unsigned
// decimal with an optional sign (a negative one wraps to a huge value, a body
// never waited for). -1 when that yields no number; 0 when there is no such
// line.
int64_t declared_length(std::string_view head) {
  constexpr int64_t k_huge = int64_t{1} << 40;
  constexpr std::string_view k_name = "content-length";
  size_t line = head.find('\n');  // the request line is no header
  while (line != std::string_view::npos && line + 1 < head.size()) {
    size_t at = line + 1;
    line = head.find('\n', at);
    const size_t line_end = line == std::string_view::npos ? head.size() : line;
    while (at < line_end && (head[at] == ' ' || head[at] == '\t')) ++at;
    const size_t colon = head.find(':', at);
    if (colon == std::string_view::npos || colon >= line_end) continue;
    size_t name_end = colon;
    while (name_end > at && (head[name_end - 1] == ' ' || head[name_end - 1] == '\t')) --name_end;
    if (name_end - at != k_name.size()) continue;
    bool same = true;
    for (size_t i = 0; i < k_name.size() && same; ++i) {
      same = std::tolower(static_cast<unsigned char>(head[at + i])) == k_name[i];
    }
    if (!same) continue;
    at = colon + 1;
    while (at < line_end && is_space(head[at])) ++at;
    bool negative = false;
    if (at < line_end && (head[at] == '+' || head[at] == '-')) negative = head[at++] == '-';
    if (at >= line_end || head[at] < '0' || head[at] > '9') return -1;
    int64_t value = 0;
    for (; at < line_end && head[at] >= '0' && head[at] <= '9'; ++at) {
      // Saturate: anything this large is "not waited for" all the same.
      if (value < k_huge) value = value * 10 + (head[at] - '0');
    }
    return negative && value != 0 ? k_huge : value;
  }
  return 0;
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
    const int64_t declared = declared_length(text.substr(0, header_end));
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
