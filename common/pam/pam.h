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

// What a raw-data hook answers when it consumes nothing.
enum Raw_Hook_Result : int32_t {
  k_raw_pass = -1,  // (any negative) not for this hook: the next hook, then the decoders, see it
  k_raw_wait = 0,   // for this hook, but incomplete: wait for more bytes
};

class Pam : public Module, public Singleton<Pam> {
 public:
  using Connection = std::shared_ptr<nal::Handler_Base>;
  using Packet_Ptr = std::shared_ptr<Packet>;
  using Decode_Function =
      std::function<int32_t(const char* bytes, int32_t length, uint32_t flags, Packet_Ptr& out)>;
  using Serve_Function =
      std::function<int32_t(const Connection&, const Packet_Ptr&, const nal::Inet_Addr&)>;
  // (connection, peer, bytes, length) -> consumed count (> 0), or a
  // Raw_Hook_Result.
  using Raw_Hook = std::function<int32_t(const Connection&, const nal::Inet_Addr&,
                                         const char* bytes, int32_t length)>;
  using Fallback = std::function<int32_t(const Connection&, const nal::Inet_Addr&,
                                         const char* bytes, int32_t length, int32_t)>;

  // Empties the decoder and servant lists; the raw hooks and the fallback
  // stay. 0.
  int32_t fini() override;

  // The data entry of every connection. `bytes` holds `length` bytes followed
  // by a zero byte. Adds what it took to `consumed`. A nal::Data_Result:
  // k_data_more something was consumed; k_data_wait wait for more;
  // k_data_unrecognised no decoder recognised the data (the fallback has been
  // told); k_data_failed a servant failed; k_data_stop a servant
  // asked to stop.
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
