// Every fixed number and name of the HTTP message codec.
//
// Start line of a request, as scanned (widths are the most characters kept;
// a longer field is cut and the scan goes on from the cut):
//   METHOD(15) SP URI(1023) SP PROTO(4) "/" MAJOR(1 digit) "." MINOR(1 digit)
// Start line of a response:
//   PROTO(4) "/" MAJOR "." MINOR SP STATUS SP REASON-WORD(63)
// Header line:  NAME(127) ":" VALUE(4195)
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace qz::proto::http {

// Bodies of this many bytes or more are never read by the parser.
inline constexpr int32_t k_max_body = 8192;

inline constexpr size_t k_method_width = 15;
inline constexpr size_t k_uri_width = 1023;
inline constexpr size_t k_protocol_width = 4;
inline constexpr size_t k_reason_width = 63;
inline constexpr size_t k_max_header_name = 127;
inline constexpr size_t k_max_header_value = 4195;

// Grow step of the stream behind to_string.
inline constexpr uint16_t k_text_grow_step = 8196;

enum Direction : int32_t {
  k_direction_request = 0,
  k_direction_response = 1,
};

enum Method : uint8_t {
  k_method_unknown = 0,
  k_method_get = 1,
  k_method_head = 2,
  k_method_post = 3,
  k_method_delete = 4,
  k_method_link = 5,
  k_method_unlink = 6,
  k_method_options = 7,
  k_method_put = 8,
  k_method_trace = 9,
  k_method_connect = 10,
  k_method_zef_search = 11,
};

// The name of a method code; "BAD" for a code without one.
const char* method_name(int32_t code);
// The code of a method token (whole token, case-sensitive); k_method_unknown
// when it is none of ours.
uint8_t method_code(std::string_view token);
// The reason phrase written after a status code; "Internal Server Error" for
// codes without one of their own.
const char* reason_phrase(int32_t status);

}  // namespace qz::proto::http
