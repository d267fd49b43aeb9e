/*
 * Maps handler state and kind numbers to the fixed names the status text prints, with "UNKNOWN"
 * for any value outside the enums. The TCP and UDP kind names carry a trailing space, so the three
 * known kind names are all four characters wide.
 */
#include "common/nal/nal_constants.h"

namespace qz::common::nal {

const char* state_name(int32_t state) {
  switch (state) {
    case k_handler_closed:
      return "STATE_CLOSED";
    case k_handler_closing:
      return "STATE_CLOSING";
    case k_handler_connected:
      return "STATE_CONNECTED";
    case k_handler_connecting:
      return "STATE_CONNECTING";
    case k_handler_connection_failed:
      return "STATE_CONNECTION_FAILED";
    default:
      return "UNKNOWN";
  }
}

const char* kind_name(int32_t kind) {
  switch (kind) {
    case k_kind_tcp:
      return "TCP ";
    case k_kind_udp:
      return "UDP ";
    case k_kind_utcp:
      return "UTCP";
    default:
      return "UNKNOWN";
  }
}

}  // namespace qz::common::nal
