/*
 * Tests the IPv4 address-and-port value: parsing dotted text and host names into an address held
 * in network byte order, formatting as "a.b.c.d:port", the error paths of the throwing constructor
 * and of from_text, and conversion to and from Boost.Asio TCP and UDP endpoints.
 */
#include "common/nal/inet_addr.h"

#include <gtest/gtest.h>

#include <boost/system/system_error.hpp>

namespace qz::common::nal {
namespace {

// The address bytes as they stand in memory (network order).
uint32_t bytes(unsigned a, unsigned b, unsigned c, unsigned d) {
  // The four bytes in the order they are written in dotted text.
  const unsigned char raw[4] = {static_cast<unsigned char>(a), static_cast<unsigned char>(b),
                                static_cast<unsigned char>(c), static_cast<unsigned char>(d)};
  uint32_t value;
  // Copying the bytes keeps their memory order, so the result matches ip whatever the host's byte
  // order.
  std::memcpy(&value, raw, sizeof value);
  return value;
}

TEST(Inet_Addr, NumericTextParsesInNetworkOrder) {
  static const struct {
    const char* text;
    uint32_t want;
  } k_cases[] = {
      {"127.0.0.1", bytes(127, 0, 0, 1)},
      {"10.0.0.1", bytes(10, 0, 0, 1)},
      {"0.0.0.0", bytes(0, 0, 0, 0)},
      // The all-ones address is an address, not the conversion's error value.
      {"255.255.255.255", bytes(255, 255, 255, 255)},
      {"192.168.1.254", bytes(192, 168, 1, 254)},
  };
  for (const auto& c : k_cases) {
    const Inet_Addr address(c.text, 8909);
    // ip is compared with the in-memory byte order, not a host-order integer.
    EXPECT_EQ(address.ip, c.want) << c.text;
    EXPECT_EQ(address.port, 8909) << c.text;
    EXPECT_EQ(address.to_string(), std::string(c.text) + ":8909") << c.text;
  }
}

TEST(Inet_Addr, ToStringIsDottedQuadColonPort) {
  EXPECT_EQ(Inet_Addr(bytes(10, 0, 0, 1), 843).to_string(), "10.0.0.1:843");
  EXPECT_EQ(Inet_Addr(bytes(127, 0, 0, 1), 8080).to_string(), "127.0.0.1:8080");
  // A default-constructed address formats as all zeros with port 0.
  EXPECT_EQ(Inet_Addr().to_string(), "0.0.0.0:0");
  EXPECT_EQ(Inet_Addr(bytes(255, 255, 255, 255), 65535).to_string(), "255.255.255.255:65535");
}

TEST(Inet_Addr, HostNamesAreResolved) {
  const Inet_Addr address("localhost", 80);
  EXPECT_EQ(address.ip, bytes(127, 0, 0, 1));
  EXPECT_EQ(address.port, 80);
}

TEST(Inet_Addr, UnresolvableNameRaisesAndFromTextFails) {
  // The constructor throws when a name does not resolve, while from_text returns -1 instead.
  EXPECT_THROW(Inet_Addr("no-such-host.invalid", 80), boost::system::system_error);
  Inet_Addr out(bytes(1, 2, 3, 4), 5);
  EXPECT_EQ(Inet_Addr::from_text("no-such-host.invalid", 80, out), -1);
  // A failed from_text leaves out exactly as it was.
  EXPECT_EQ(out.to_string(), "1.2.3.4:5");
  EXPECT_EQ(Inet_Addr::from_text("127.0.0.1", 81, out), 0);
  EXPECT_EQ(out.to_string(), "127.0.0.1:81");
}

TEST(Inet_Addr, EndpointConversionsKeepAddressAndPort) {
  const Inet_Addr address("10.1.2.3", 4321);
  const boost::asio::ip::tcp::endpoint tcp = address.tcp_endpoint();
  EXPECT_EQ(tcp.address().to_string(), "10.1.2.3");
  EXPECT_EQ(tcp.port(), 4321);
  // Each conversion must round-trip back to an equal Inet_Addr.
  EXPECT_EQ(Inet_Addr(tcp), address);

  const boost::asio::ip::udp::endpoint udp = address.udp_endpoint();
  EXPECT_EQ(udp.address().to_string(), "10.1.2.3");
  EXPECT_EQ(udp.port(), 4321);
  EXPECT_EQ(Inet_Addr(udp), address);

  // An IPv6 endpoint has no IPv4 address to give.
  const boost::asio::ip::tcp::endpoint v6(boost::asio::ip::make_address("::1"), 7);
  // The IPv6 address becomes all zeros, while the port is kept.
  EXPECT_EQ(Inet_Addr(v6).to_string(), "0.0.0.0:7");
}

}  // namespace
}  // namespace qz::common::nal
