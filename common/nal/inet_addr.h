// An IPv4 address with a port: the address in network byte order exactly as
// it stands in a socket address, the port in host order. A plain value, copied
// freely; text form "a.b.c.d:port".
#pragma once

#include <cstdint>
#include <string>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>

namespace qz::common::nal {

struct Inet_Addr {
  // The four address bytes in network order (127.0.0.1 is the bytes 7f 00 00 01).
  uint32_t ip = 0;
  // Host order.
  uint16_t port = 0;

  Inet_Addr() = default;
  Inet_Addr(uint32_t ip_network_order, uint16_t port_host_order)
      : ip(ip_network_order), port(port_host_order) {}

  // Numeric dotted-quad text first ("255.255.255.255" included); anything else
  // is resolved synchronously with the system resolver and the first result
  // taken. Throws boost::system::system_error when resolution fails or its
  // first result is not IPv4; an empty result leaves 0.0.0.0. The port is
  // stored as given.
  Inet_Addr(const std::string& host, uint16_t port);

  // Same as the constructor without throwing: 0 and `out` filled, or -1 with
  // `out` untouched.
  static int32_t from_text(const std::string& host, uint16_t port, Inet_Addr& out) noexcept;

  // IPv6 endpoints give 0.0.0.0 with their port.
  explicit Inet_Addr(const boost::asio::ip::tcp::endpoint& endpoint);
  explicit Inet_Addr(const boost::asio::ip::udp::endpoint& endpoint);

  boost::asio::ip::address_v4 address() const;
  boost::asio::ip::tcp::endpoint tcp_endpoint() const;
  boost::asio::ip::udp::endpoint udp_endpoint() const;

  // "10.0.0.1:843".
  std::string to_string() const;

  friend bool operator==(const Inet_Addr& a, const Inet_Addr& b) {
    return a.ip == b.ip && a.port == b.port;
  }
  friend bool operator!=(const Inet_Addr& a, const Inet_Addr& b) { return !(a == b); }
};

}  // namespace qz::common::nal
