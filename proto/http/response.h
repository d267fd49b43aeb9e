// An HTTP response: a status code over the shared message parts.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "proto/http/http_packet_base.h"

namespace qz::proto::http {

class Response final : public Http_Packet_Base {
 public:
  // Status 200, HTTP/1.0 until the minor-version flag is set.
  Response();

  // "HTTP/1.x STATUS REASON\r\n"; statuses without a phrase of their own
  // print "Internal Server Error".
  void format_start_line(std::string& out) override;
  // Needs a reason word; fails on versions other than 1.0 and 1.1 and on
  // statuses outside 100..599.
  int32_t parse_start_line(std::string_view line) override;

  int32_t status() const { return status_; }
  void set_status(int32_t status) { status_ = status; }

 private:
  int32_t status_ = 200;
};

}  // namespace qz::proto::http
