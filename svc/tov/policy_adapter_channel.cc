/*
 * Handles an exchange's raw bytes before any packet protocol sees them. A policy request gets the
 * policy document plus a zero byte, and then the exchange ends. An adapter message is consumed
 * whole once it is complete, but it is acted on only when it comes from this machine, not on the
 * policy port, has at least four fields and the block is mapped. All other bytes pass through.
 */
#include "svc/tov/policy_adapter_channel.h"

#include <string>
#include <string_view>
#include <vector>

#include "common/pam/pam.h"
#include "svc/tov/adapter_message.h"
#include "svc/tov/config.h"
#include "svc/tov/peer_block.h"

namespace qz::svc::tov {

namespace {

// The pointer is valid only while `text` lives, so each argument string outlives its call_host
// call.
intptr_t as_arg(const std::string& text) { return reinterpret_cast<intptr_t>(text.c_str()); }

}  // namespace

Policy_Adapter_Channel::Policy_Adapter_Channel(Peer_Block& block) : peer_(block) {}

int32_t Policy_Adapter_Channel::on_raw_data(Exchange& exchange, const char* bytes, int32_t length) {
  const std::string_view received(bytes, static_cast<size_t>(length));
  if (received.size() >= k_policy_request.size() &&
      received.compare(0, k_policy_request.size(), k_policy_request) == 0) {
    std::string answer(k_policy_document);
    answer.push_back('\0');
    exchange.send(answer);
    exchange.end();
    // Only the request itself counts as consumed.
    return static_cast<int32_t>(k_policy_request.size());
  }
  if (received.size() < k_adapter_marker.size() ||
      received.compare(0, k_adapter_marker.size(), k_adapter_marker) != 0) {
    return common::pam::k_raw_pass;
  }
  const size_t n = adapter_message_length(bytes, received.size());
  // A length of 0 means the message is not complete yet.
  if (n == 0) return common::pam::k_raw_wait;
  // The adapter is a local process; what comes from elsewhere, or to the
  // policy port, is consumed unheard.
  if (!exchange.local_peer() || exchange.policy_only()) return static_cast<int32_t>(n);
  const std::string message(bytes, n);
  const std::vector<std::string_view> fields = split_adapter_fields(message);
  if (fields.size() < 4 || !peer_.mapped()) return static_cast<int32_t>(n);

  // A register request keeps the exchange open and sends it the configuration notice.
  if (fields[2] == "request") {
    if (fields[3] == "register") {
      exchange.keep_open_while_quiet();
      exchange.send(configuration_notice(peer_, Config::instance()->acc_notify()));
    }
  } else if (fields[3] == "zefexecute") {
    if (fields.size() >= 5) {
      const std::string argument = decode_lenient_base64(fields[4]);
      exchange.call_host("service-name.zef.showgui", nullptr, nullptr, as_arg(argument));
    }
  } else if (fields[3] == "video-bufferring" || fields[3] == "video-playing") {
    if (fields.size() >= 12) {
      exchange.call_host("service-name.zefacc.notify", nullptr, nullptr, as_arg(message));
    }
  }
  return static_cast<int32_t>(n);
}

}  // namespace qz::svc::tov
