/*
 * Recognises and builds adapter-channel messages: adapter_message_length finds where a complete
 * message ends in buffered bytes, split_adapter_fields cuts it into fields, decode_lenient_base64
 * turns an encoded field into text, and configuration_notice formats the reply to a registration.
 * The functions share no state.
 */
#include "svc/tov/adapter_message.h"

#include <cstdio>
#include <cstring>

#include "svc/tov/peer_block.h"

namespace qz::svc::tov {

using namespace std::string_view_literals;

// The zero byte is part of the view, so a comparison against it succeeds only once that byte has
// arrived too.
const std::string_view k_policy_request = "<policy-file-request/>\0"sv;
const std::string_view k_policy_document =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<cross-domain-policy>\n"
    "<allow-access-from domain=\"*\" to-ports=\"*\"/>\n</cross-domain-policy>\n";
const std::string_view k_adapter_marker = "zurovezida://|";

size_t adapter_message_length(const char* bytes, size_t length) {
  // Bytes after a zero are not searched, so a terminator lying past it yields 0.
  const void* zero = std::memchr(bytes, 0, length);
  const std::string_view text(bytes,
                              zero != nullptr ? static_cast<const char*>(zero) - bytes : length);
  const size_t end = text.find("\r\n\r\n");
  return end == std::string_view::npos ? 0 : end + 4;
}

std::vector<std::string_view> split_adapter_fields(std::string_view message) {
  std::vector<std::string_view> fields;
  size_t at = 0;
  // Leading, trailing and repeated separators give no empty fields: for "|a||b|" the loop yields
  // "a" and "b", then finds no further non-separator and stops.
  while (at < message.size()) {
    const size_t start = message.find_first_not_of('|', at);
    if (start == std::string_view::npos) break;
    size_t end = message.find('|', start);
    if (end == std::string_view::npos) end = message.size();
    fields.push_back(message.substr(start, end - start));
    at = end;
  }
  return fields;
}

std::string decode_lenient_base64(std::string_view text) {
  static const std::string_view k_alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  uint32_t group = 0;
  int pending = 0;
  bool padded = false;
  for (char c : text) {
    if (c == '=') {
      padded = true;
      break;
    }
    const size_t value = k_alphabet.find(c);
    if (value == std::string_view::npos) continue;
    // Each character adds six bits; four of them fill 24 bits, written as three bytes, most
    // significant first.
    group = group << 6 | static_cast<uint32_t>(value);
    if (++pending == 4) {
      out.push_back(static_cast<char>(group >> 16));
      out.push_back(static_cast<char>(group >> 8));
      out.push_back(static_cast<char>(group));
      group = 0;
      pending = 0;
    }
  }
  // One leftover character cannot make a byte. For "QUI=", three characters hold 18 bits; group >>
  // 10 and group >> 2, each cut to a char, give the bytes "AB".
  if (pending == 1 || (pending > 0 && !padded)) return std::string();
  if (pending == 2) {
    out.push_back(static_cast<char>(group >> 4));
  } else if (pending == 3) {
    out.push_back(static_cast<char>(group >> 10));
    out.push_back(static_cast<char>(group >> 2));
  }
  const size_t zero = out.find('\0');
  if (zero != std::string::npos) out.resize(zero);
  return out;
}

std::string configuration_notice(const Peer_Block& block, int32_t acc_notify) {
  using namespace peer;
  std::string id;
  // The peer id is printed as two uppercase hex digits per byte, read from the block one byte at a
  // time.
  for (size_t i = 0; i < k_peer_id_size; ++i) {
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02X", static_cast<unsigned>(block.get(k_peer_id + i, 1)));
    id += hex;
  }
  char notice[1024];
  std::snprintf(notice, sizeof notice,
                "zurovezida://|kvd|notify|config|<xml><id>%s</id><acc_method>%d</acc_method>"
                "<acc_port>%d</acc_port><acc_notify>%d</acc_notify><acc_ver>%d.%d.%d.%d</acc_ver>"
                "</xml>|\r\n\r\n",
                id.c_str(), static_cast<int32_t>(block.get(k_acc_method, 4)),
                static_cast<int>(block.get(k_kvd_port, 2)), acc_notify,
                static_cast<int>(block.get(k_kvd_version, 2)),
                static_cast<int>(block.get(k_kvd_version + 2, 2)),
                static_cast<int>(block.get(k_kvd_version + 4, 2)),
                static_cast<int>(block.get(k_kvd_version + 6, 2)));
  return notice;
}

}  // namespace qz::svc::tov
