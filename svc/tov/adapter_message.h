// The adapter channel's line protocol and the socket-policy texts: pure
// functions over received bytes, used by the service's raw-data hook.
//
// An adapter message runs from the marker "zurovezida://|" at the very start
// up to and including the first "\r\n\r\n"; it is cut into fields at "|",
// runs of "|" counting as one separator.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qz::svc::tov {

class Peer_Block;

// "<policy-file-request/>" and its zero byte: 23 bytes.
extern const std::string_view k_policy_request;
// The policy document, without the zero byte that follows it on the wire.
extern const std::string_view k_policy_document;
extern const std::string_view k_adapter_marker;  // "zurovezida://|"

// Length of the first message (through its "\r\n\r\n"), or 0 when the
// terminator has not arrived. The search stops at the first zero byte.
size_t adapter_message_length(const char* bytes, size_t length);

// The non-empty runs between "|" separators.
std::vector<std::string_view> split_adapter_fields(std::string_view message);

// Base64 with the standard alphabet, leniently: characters outside the
// alphabet are skipped, the first "=" ends the input, an incomplete group
// either yields its whole bytes (two or three characters before "=") or
// makes the result empty. The result is cut at its first zero byte.
std::string decode_lenient_base64(std::string_view text);

// The configuration notice answering "register", from the block's fields.
std::string configuration_notice(const Peer_Block& block, int32_t acc_notify);

}  // namespace qz::svc::tov
