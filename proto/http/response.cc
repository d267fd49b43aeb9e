/*
 * Formats and parses the status line; parsing checks the version and the status range and keeps
 * only the status and the minor version, dropping the reason text.
 */
#include "proto/http/response.h"

#include "proto/http/http_text.h"

namespace qz::proto::http {

Response::Response() : Http_Packet_Base(k_direction_response) {}

void Response::format_start_line(std::string& out) {
  const char* reason = reason_phrase(status_);
  out.clear();
  out.reserve(40);
  out += minor_version_one() ? "HTTP/1.1 " : "HTTP/1.0 ";
  out += std::to_string(status_);
  out += ' ';
  out += reason;
  out += "\r\n";
}

int32_t Response::parse_start_line(std::string_view line) {
  Start_Line_Scanner scan(line);
  std::string_view protocol, reason;
  uint32_t major = 0, minor = 0, status = 0;
  const bool scanned = scan.word(k_protocol_width, protocol) && scan.literal('/') &&
                       scan.number(1, major) && scan.literal('.') && scan.number(1, minor) &&
                       scan.number(0, status) && scan.word(k_reason_width, reason);
  if (!scanned || major != 1 || minor > 1 || protocol.substr(0, 4) != "HTTP") return -1;
  if (status < 100 || status > 599) return -1;
  status_ = static_cast<int32_t>(status);
  set_minor_version_one(minor != 0);
  return 0;
}

}  // namespace qz::proto::http
