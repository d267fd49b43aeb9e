// The protocol module: turns the bytes of every connection into packets and
// hands them to the service. Three ordered lists, filled before the network
// starts and only read afterwards (so not locked): raw-data hooks that may
// swallow bytes before any decoding, decoders, and servants. A fallback hears
// about data no decoder recognised.
//
// on_data runs on the pool thread that completed the read, for several
// connections at once.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "common/module.h"
#include "common/nal/handler_base.h"
#include "common/nal/inet_addr.h"
#include "common/packet.h"
#include "common/singleton.h"

namespace qz::common::pam {

class Pam : public Module, public Singleton<Pam> {
 public:
  using Connection = std::shared_ptr<nal::Handler_Base>;
  using Packet_Ptr = std::shared_ptr<Packet>;
  using Decode_Function =
      std::function<int32_t(const char* bytes, int32_t length, uint32_t flags, Packet_Ptr& out)>;
  using Serve_Function =
      std::function<int32_t(const Connection&, const Packet_Ptr&, const nal::Inet_Addr&)>;
  // (connection, peer, bytes, length) -> consumed count (> 0), 0 to wait for
  // more, negative to pass.
  using Raw_Hook = std::function<int32_t(const Connection&, const nal::Inet_Addr&,
                                         const char* bytes, int32_t length)>;
  using Fallback = std::function<int32_t(const Connection&, const nal::Inet_Addr&,
                                         const char* bytes, int32_t length, int32_t)>;

  // Empties the decoder and servant lists; the raw hooks and the fallback
  // stay. 0.
  int32_t fini() override;

  // The data entry of every connection. `bytes` holds `length` bytes followed
  // by a zero byte. Adds what it took to `consumed`. Results: 1 something
  // was consumed; 0 wait for more; -1 no decoder recognised the data (the
  // fallback has been told); -2 a servant failed; 2 a servant asked to stop.
  virtual int32_t on_data(const Connection& connection, const nal::Inet_Addr& peer,
                          const char* bytes, int32_t length, int32_t unused, int32_t& consumed);
  virtual int32_t add_decoder(Decode_Function decoder);
  virtual int32_t add_servant(Serve_Function servant);
  virtual int32_t add_raw_hook(Raw_Hook hook);

  void set_fallback(Fallback fallback) { fallback_ = std::move(fallback); }

  // The data callback shape of the network layer, bound to this module.
  nal::Handler_Base::Data_Callback data_callback();

 private:
  std::vector<Decode_Function> decoders_;
  std::vector<Serve_Function> servants_;
  std::vector<Raw_Hook> raw_hooks_;
  Fallback fallback_;
  uint32_t decode_flags_ = 0;
};

}  // namespace qz::common::pam
