// The settings record of one network module: which listeners it opens and
// the registry limits it applies. The service keeps one in its configuration
// and a copy for the socket-policy listener.
#pragma once

#include <cstdint>
#include <string>

namespace qz::common::nal {

struct Nal_Config {
  // Not read by the network layer; kept for the record's owners.
  int32_t reserved[3] = {3, 3, 1};
  // Registry limits, passed to the connection registry at start; 0 = none.
  int32_t max_conns = 10000;
  int32_t max_alive = 12000;
  // Listen and bind addresses, dotted IPv4.
  std::string tcp_host = "127.0.0.1";
  std::string udp_host = "127.0.0.1";
  // 0 = no listener of that kind. tcp_port is advanced in place by a port
  // retry, so the record ends holding the port that was opened.
  uint16_t tcp_port = 8080;
  uint16_t udp_port = 8080;
  // On a failed open, try the next ports, up to 10 more.
  uint8_t port_retry = 0;
  // Join the multicast `group` after opening UDP.
  uint8_t join_group = 0;
  // 0 turns the connection registry off.
  uint8_t registry_enabled = 1;
  // Try ports 80 and then 8080 before the configured port.
  uint8_t try_web_ports = 0;
  // Bit 0: UDP blocking-receive mode; bit 1: TCP blocking-accept mode.
  uint32_t flags = 0;
  // Multicast group address.
  std::string group = "0.0.0.0";
};

}  // namespace qz::common::nal
