/*
 * Converts between host text, asio endpoints and Inet_Addr's raw IPv4 value. Numeric text is
 * parsed directly, and any other name goes through a one-off synchronous resolver. Address bytes
 * are copied with memcpy rather than shifted, so the stored uint32 keeps the byte layout of a
 * socket address on any host. address() and to_string() read those bytes back in the same order.
 */
#include "common/nal/inet_addr.h"

#include <arpa/inet.h>

#include <cstring>

#include <boost/asio/io_context.hpp>
#include <boost/system/system_error.hpp>

namespace qz::common::nal {

namespace {

namespace asio_ip = boost::asio::ip;

uint32_t network_order(const asio_ip::address_v4& address) {
  const asio_ip::address_v4::bytes_type bytes = address.to_bytes();
  uint32_t value;
  std::memcpy(&value, bytes.data(), sizeof value);
  return value;
}

// An IPv6 address yields 0, which is 0.0.0.0.
uint32_t from_address(const asio_ip::address& address) {
  return address.is_v4() ? network_order(address.to_v4()) : 0;
}

}  // namespace

Inet_Addr::Inet_Addr(const std::string& host, uint16_t port_host_order) : port(port_host_order) {
  // inet_aton reports failure apart from the value, so the all-ones address
  // parses like any other (the older conversion returned it as its error).
  in_addr numeric;
  if (::inet_aton(host.c_str(), &numeric) != 0) {
    ip = numeric.s_addr;
    return;
  }
  // The io_context only hosts the resolver: resolve() is synchronous, so the context is never run.
  boost::asio::io_context io;
  asio_ip::tcp::resolver resolver(io);
  // Throws on failure, which is what the caller is told about.
  const asio_ip::tcp::resolver::results_type results =
      resolver.resolve(host, std::to_string(port_host_order));
  // An empty result leaves ip at its default 0, which is 0.0.0.0.
  if (results.empty()) return;
  const asio_ip::address first = results.begin()->endpoint().address();
  if (!first.is_v4()) {
    throw boost::system::system_error(
        make_error_code(boost::asio::error::address_family_not_supported),
        "Inet_Addr: first address of " + host + " is not IPv4");
  }
  ip = network_order(first.to_v4());
}

int32_t Inet_Addr::from_text(const std::string& host, uint16_t port_host_order,
                             Inet_Addr& out) noexcept {
  try {
    // `out` is assigned only after the constructor has returned, so a throw leaves it untouched.
    out = Inet_Addr(host, port_host_order);
    return 0;
  } catch (...) {
    return -1;
  }
}

Inet_Addr::Inet_Addr(const asio_ip::tcp::endpoint& endpoint)
    : ip(from_address(endpoint.address())), port(endpoint.port()) {}

Inet_Addr::Inet_Addr(const asio_ip::udp::endpoint& endpoint)
    : ip(from_address(endpoint.address())), port(endpoint.port()) {}

asio_ip::address_v4 Inet_Addr::address() const {
  asio_ip::address_v4::bytes_type bytes;
  std::memcpy(bytes.data(), &ip, sizeof ip);
  return asio_ip::address_v4(bytes);
}

asio_ip::tcp::endpoint Inet_Addr::tcp_endpoint() const {
  return asio_ip::tcp::endpoint(address(), port);
}

asio_ip::udp::endpoint Inet_Addr::udp_endpoint() const {
  return asio_ip::udp::endpoint(address(), port);
}

std::string Inet_Addr::to_string() const {
  // The bytes are read in memory order, which is network order, so b[0] is the first octet.
  const auto* b = reinterpret_cast<const unsigned char*>(&ip);
  std::string text;
  text.reserve(21);
  for (int i = 0; i < 4; ++i) {
    text += std::to_string(b[i]);
    text += i < 3 ? '.' : ':';
  }
  text += std::to_string(port);
  return text;
}

}  // namespace qz::common::nal
