// The service's raw-data hook (socket-policy requests and adapter messages)
// fed a connection's bytes in chunks, the way the protocol module offers
// them: what it does not consume is offered again with the next chunk.
// Input: a chunk-size byte, then the stream.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/nal/handler_base.h"
#include "common/nal/nal_constants.h"
#include "common/pam/pam.h"
#include "common/platform/shared_memory.h"
#include "svc/tov/tov.h"

namespace {

using qz::common::nal::Handler_Base;

// A connection without a socket: whatever is sent goes nowhere.
class Null_Handler : public Handler_Base, public std::enable_shared_from_this<Null_Handler> {
 public:
  Null_Handler() : Handler_Base(qz::common::nal::k_kind_tcp, nullptr, 0x201) {}
  int32_t start_read(char*, int32_t) override { return 0; }
  int32_t start_write(const char*, int32_t, const Packet_Ptr&,
                      const qz::common::nal::Inet_Addr&) override {
    return 0;
  }
  int32_t close(bool, bool) override { return 0; }
};

int32_t ZEF_CALL quiet_host(const char*, void*, void*, intptr_t, intptr_t) { return 1; }

const std::string& block_name() {
  static const std::string name = "tov-raw-data-fuzz-" + std::to_string(getpid());
  return name;
}

qz::svc::tov::Tov& service() {
  static qz::svc::tov::Tov* tov = [] {
    qz::svc::tov::Peer_Block::Options options;
    options.name = block_name();
    options.settings_file = "/nonexistent/settings.reg";
    auto* t = new qz::svc::tov::Tov(options);
    t->set_host_callback(&quiet_host);
    // The adapter messages are only answered with the shared block open.
    t->peer_block().open();
    std::atexit([] { qz::common::platform::Shared_Memory::remove(block_name()); });
    return t;
  }();
  return *tov;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const size_t chunk = 1 + data[0] % 64;
  const char* stream = reinterpret_cast<const char*>(data + 1);
  const size_t length = size - 1;
  const std::shared_ptr<Handler_Base> connection = std::make_shared<Null_Handler>();
  std::string held;
  for (size_t at = 0; at < length;) {
    const size_t n = std::min(chunk, length - at);
    held.append(stream + at, n);
    at += n;
    while (!held.empty()) {
      // Exactly the held bytes plus the zero byte the network layer adds.
      std::unique_ptr<char[]> exact(new char[held.size() + 1]);
      std::memcpy(exact.get(), held.data(), held.size());
      exact[held.size()] = '\0';
      const int32_t result = service().on_raw_data(connection, qz::common::nal::Inet_Addr(),
                                                   exact.get(), static_cast<int32_t>(held.size()));
      if (result > static_cast<int32_t>(held.size())) __builtin_trap();
      if (result < 0) {
        held.clear();  // not for the hook: the connection goes elsewhere
        break;
      }
      if (result == qz::common::pam::k_raw_wait) break;  // waits for more
      held.erase(0, static_cast<size_t>(result));
    }
  }
  return 0;
}
