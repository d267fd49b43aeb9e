// An HTTP request: method, URI exactly as received, path and query
// parameters.
//
// Parsed requests come from the HTTP decoder. To build one for sending, set
// the method, the path and the parameters (rebuild_uri, or the start line
// does it when the URI is empty), or set the URI directly.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "proto/http/http_packet_base.h"

namespace qz::proto::http {

class Request final : public Http_Packet_Base {
 public:
  Request();

  // "METHOD URI HTTP/1.x\r\n"; an empty URI is rebuilt from path and
  // parameters first.
  void format_start_line(std::string& out) override;
  // Method, URI and version; fails on an unknown method (names are
  // case-sensitive) and on versions other than 1.0 and 1.1. Only a URI with
  // "?" fills the path (the part before it) and the parameters.
  int32_t parse_start_line(std::string_view line) override;

  // A null or empty value stores "".
  virtual void set_param(std::string_view name, const char* value);
  // URI = ("http:/" when absolute > 0) + path + "?" (or "&" when the path
  // already has one) + the parameters in key order as k or k=v joined by "&".
  virtual void rebuild_uri(int32_t absolute);

  // The parameter's value, or null when it is not set.
  const Text* get_param(std::string_view name) const;
  const Field_Map& params() const { return params_; }

  // A code of Method; 1 (GET) until parsed or set.
  uint8_t method() const { return method_; }
  void set_method(uint8_t method) { method_ = method; }
  const std::string& uri() const { return uri_; }
  void set_uri(std::string_view uri) { uri_.assign(uri.data(), uri.size()); }
  const std::string& path() const { return path_; }
  void set_path(std::string_view path) { path_.assign(path.data(), path.size()); }

 private:
  Field_Map params_;
  uint8_t method_ = k_method_get;
  std::string uri_;
  std::string path_;
};

}  // namespace qz::proto::http
