// Frames HTTP requests and responses at the front of a stream.
//
//   - fewer than 10 bytes: wait;
//   - must start with a known method (or "HTTP" for a response);
//   - the header block ends at the first "\r\n\r\n" (else "\n\n"); without
//     one, wait below 8192 bytes and refuse from 8192 on;
//   - with a body: a "Content-Length" below 8192 is waited for; a larger body
//     is not (only the header block is taken then).
#pragma once

#include <cstdint>
#include <memory>

#include "common/module.h"
#include "common/packet.h"
#include "common/pam/decoder.h"
#include "common/singleton.h"

namespace qz::common::pam {

class Http_Decoder : public Decoder, public Module, public Singleton<Http_Decoder> {
 public:
  // Calls the five-argument decode with the body.
  int32_t decode(const char* bytes, int32_t length, uint32_t flags,
                 std::shared_ptr<Packet>& out) override;
  virtual int32_t decode(const char* bytes, int32_t length, uint32_t flags,
                         std::shared_ptr<Packet>& out, bool with_body);

  int32_t max_body() const { return max_body_; }

 private:
  int32_t max_body_ = 8192;
};

}  // namespace qz::common::pam
