// Bytes of a connection through the protocol module with both decoders, the
// way the network layer delivers them: the unconsumed rest is offered again
// while the module keeps taking bytes. Input: a chunk-size byte, then the
// stream.
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "common/nal/nal_constants.h"
#include "common/pam/http_decoder.h"
#include "common/pam/pam.h"
#include "common/pam/redaz_decoder.h"
#include "common/pam/servant.h"

namespace {

using qz::common::nal::k_data_more;
using qz::common::nal::k_data_stop;

qz::common::pam::Pam& module() {
  static qz::common::pam::Pam* pam = [] {
    auto* p = new qz::common::pam::Pam();
    using Out = qz::common::pam::Pam::Packet_Ptr;
    p->add_decoder([](const char* b, int32_t n, uint32_t f, Out& out) {
      return qz::common::pam::Http_Decoder::instance()->decode(b, n, f, out);
    });
    p->add_decoder([](const char* b, int32_t n, uint32_t f, Out& out) {
      return qz::common::pam::Redaz_Decoder::instance()->decode(b, n, f, out);
    });
    p->add_servant([](const auto&, const auto& packet, const auto&) {
      // Every packet must be able to describe itself.
      (void)packet->to_string(1);
      return qz::common::pam::k_serve_pass;
    });
    return p;
  }();
  return *pam;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const size_t chunk = 1 + data[0] % 64;
  const char* stream = reinterpret_cast<const char*>(data + 1);
  const size_t length = size - 1;
  std::vector<char> buffer;  // what the connection holds: unconsumed bytes
  for (size_t at = 0; at < length;) {
    const size_t n = std::min(chunk, length - at);
    buffer.insert(buffer.end(), stream + at, stream + at + n);
    at += n;
    for (;;) {
      // Exactly the held bytes plus the zero byte the network layer adds.
      std::unique_ptr<char[]> exact(new char[buffer.size() + 1]);
      if (!buffer.empty()) std::memcpy(exact.get(), buffer.data(), buffer.size());
      exact[buffer.size()] = '\0';
      int32_t consumed = 0;
      const int32_t result = module().on_data(nullptr, qz::common::nal::Inet_Addr(), exact.get(),
                                              static_cast<int32_t>(buffer.size()), 0, consumed);
      if (consumed < 0 || static_cast<size_t>(consumed) > buffer.size()) __builtin_trap();
      buffer.erase(buffer.begin(), buffer.begin() + consumed);
      if (result != k_data_more || consumed == 0 || buffer.empty()) {
        if (result < 0 || result >= k_data_stop) buffer.clear();  // the connection would end
        break;
      }
    }
  }
  return 0;
}
