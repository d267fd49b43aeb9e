/*
 * Implements the request's start line in both directions. Parsing fills method, version, URI and,
 * for a URI with a query, path and parameters; formatting writes them back, rebuilding the URI
 * from path and parameters when it is empty.
 */
#include "proto/http/request.h"

#include "proto/http/http_text.h"

namespace qz::proto::http {

Request::Request() : Http_Packet_Base(k_direction_request), params_(arena()) {}

void Request::format_start_line(std::string& out) {
  if (uri_.empty()) rebuild_uri(0);
  out.clear();
  out.reserve(uri_.size() + 24);
  out += method_name(method_);
  out += ' ';
  out += uri_;
  out += minor_version_one() ? " HTTP/1.1\r\n" : " HTTP/1.0\r\n";
}

int32_t Request::parse_start_line(std::string_view line) {
  Start_Line_Scanner scan(line);
  std::string_view method, uri, protocol;
  uint32_t major = 0, minor = 0;
  // literal skips no space, so the '/' must come right where the protocol word was cut at its
  // width; each version part is a single digit.
  const bool scanned = scan.word(k_method_width, method) && scan.word(k_uri_width, uri) &&
                       scan.word(k_protocol_width, protocol) && scan.literal('/') &&
                       scan.number(1, major) && scan.literal('.') && scan.number(1, minor);
  if (!scanned || major != 1 || minor > 1 || protocol.substr(0, 4) != "HTTP") return -1;
  const uint8_t code = method_code(method);
  if (code == k_method_unknown) return -1;

  method_ = code;
  set_minor_version_one(minor != 0);
  uri_.assign(uri.data(), uri.size());
  // Without a query the path stays empty: the service dispatches on the URI.
  const size_t query = uri.find('?');
  if (query != std::string_view::npos) {
    path_.assign(uri.data(), query);
    // E.g. "/a?b=1&c" gives path "/a", b = "1" and c = "".
    split_pairs(uri.substr(query + 1), '&', params_);
  }
  return 0;
}

void Request::set_param(std::string_view name, const char* value) {
  set_field(params_, name, value == nullptr ? std::string_view() : std::string_view(value));
}

void Request::rebuild_uri(int32_t absolute) {
  std::string text = absolute > 0 ? "http:/" : "";
  text += path_;
  if (!params_.empty()) {
    // With path "/a" and parameters b = "1" and c = "", the URI becomes "/a?b=1&c"; an empty value
    // prints the key alone.
    text += path_.find('?') == std::string::npos ? '?' : '&';
    bool first = true;
    for (const auto& [key, value] : params_) {
      if (!first) text += '&';
      first = false;
      text += key;
      if (!value.empty()) {
        text += '=';
        text += value;
      }
    }
  }
  uri_ = std::move(text);
}

const Request::Text* Request::get_param(std::string_view name) const {
  const auto it = params_.find(name);
  return it == params_.end() ? nullptr : &it->second;
}

}  // namespace qz::proto::http
