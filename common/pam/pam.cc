/*
 * Routes a connection's bytes. Raw hooks may take them first; otherwise each decoder in turn tries
 * to cut a packet, and the first packet found goes through the servants in order. The result tells
 * the network layer whether bytes were consumed, whether to wait, or whether to stop.
 */
#include "common/pam/pam.h"

#include "common/nal/nal_constants.h"
#include "common/pam/decoder.h"
#include "common/pam/servant.h"

namespace qz::common::pam {

int32_t Pam::fini() {
  decoders_.clear();
  servants_.clear();
  return 0;
}

int32_t Pam::add_decoder(Decode_Function decoder) {
  decoders_.push_back(std::move(decoder));
  return 0;
}

int32_t Pam::add_servant(Serve_Function servant) {
  servants_.push_back(std::move(servant));
  return 0;
}

int32_t Pam::add_raw_hook(Raw_Hook hook) {
  raw_hooks_.push_back(std::move(hook));
  return 0;
}

int32_t Pam::on_data(const Connection& connection, const nal::Inet_Addr& peer, const char* bytes,
                     int32_t length, int32_t, int32_t& consumed) {
  // An empty buffer waits without reaching any hook or decoder.
  if (length < 1) return nal::k_data_wait;

  for (const Raw_Hook& hook : raw_hooks_) {
    const int32_t taken = hook(connection, peer, bytes, length);
    if (taken == k_raw_wait) return nal::k_data_wait;
    if (taken > 0) {
      consumed += taken;
      return nal::k_data_more;
    }
  }

  bool recognised = false;
  for (const Decode_Function& decoder : decoders_) {
    Packet_Ptr packet;
    const int32_t result = decoder(bytes, length, decode_flags_, packet);
    // Any answer but invalid marks the data as possibly this decoder's, even a packet result that
    // brings no packet. So unrecognised is reported only when every decoder refuses.
    if (result != k_decode_invalid) recognised = true;
    if (result != k_decode_packet || packet == nullptr) continue;
    // Counted before the servants run, so the packet's bytes stay consumed even when a servant
    // fails or none takes it.
    consumed += packet->size();
    for (const Serve_Function& servant : servants_) {
      const int32_t served = servant(connection, packet, peer);
      if (served == k_serve_failed) return nal::k_data_failed;
      if (served == k_serve_taken) return nal::k_data_more;
      if (served == k_serve_stop) return nal::k_data_stop;
    }
    return nal::k_data_more;
  }
  if (recognised) return nal::k_data_wait;
  // The fallback's return value is ignored.
  if (fallback_) fallback_(connection, peer, bytes, length, nal::k_data_unrecognised);
  return nal::k_data_unrecognised;
}

nal::Handler_Base::Data_Callback Pam::data_callback() {
  return [this](const Connection& connection, const nal::Inet_Addr& peer, const char* bytes,
                int32_t length, int32_t unused, int32_t& consumed) {
    return on_data(connection, peer, bytes, length, unused, consumed);
  };
}

}  // namespace qz::common::pam
