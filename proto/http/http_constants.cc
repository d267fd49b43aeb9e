/*
 * Translates between HTTP method codes and their names, and from status codes to reason phrases,
 * by a linear search of two fixed tables with a fallback for anything they lack.
 */
#include "proto/http/http_constants.h"

namespace qz::proto::http {

namespace {

struct Method_Entry {
  std::string_view name;
  uint8_t code;
};

// In lookup order: the common methods first.
constexpr Method_Entry k_methods[] = {
    {"GET", k_method_get},
    {"PUT", k_method_put},
    {"HEAD", k_method_head},
    {"POST", k_method_post},
    {"DELETE", k_method_delete},
    {"LINK", k_method_link},
    {"UNLINK", k_method_unlink},
    {"OPTIONS", k_method_options},
    {"TRACE", k_method_trace},
    {"CONNECT", k_method_connect},
    {"ZEF-SEARCH", k_method_zef_search},
};

struct Reason_Entry {
  int32_t status;
  const char* reason;
};

constexpr Reason_Entry k_reasons[] = {
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {204, "No Content"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Moved Temporarily"},
    {304, "Not Modified"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
};

}  // namespace

const char* method_name(int32_t code) {
  for (const auto& m : k_methods) {
    // name is a string_view over a literal, so data() ends in a terminator and can be returned as
    // a C string.
    if (m.code == code) return m.name.data();
  }
  return "BAD";
}

uint8_t method_code(std::string_view token) {
  for (const auto& m : k_methods) {
    // Exact bytes: "get" or "GET " gives k_method_unknown.
    if (m.name == token) return m.code;
  }
  return k_method_unknown;
}

const char* reason_phrase(int32_t status) {
  for (const auto& r : k_reasons) {
    if (r.status == status) return r.reason;
  }
  // For example, 500 and 418, neither listed, both get this phrase.
  return "Internal Server Error";
}

}  // namespace qz::proto::http
