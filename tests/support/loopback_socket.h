// Plain client and helper sockets on 127.0.0.1 for the tests that talk to
// the network layer, the service and the host from outside: BSD sockets on
// Linux, Winsock on Windows. Everything the two differ in (the socket type
// and its invalid value, closing, start-up, errors, waiting, the kernel's
// view of a TCP connection) stays in this header, so the tests read the same
// on both.
#pragma once

#if defined(_WIN32)
#include <winsock2.h>
#include <ws2tcpip.h>
// After winsock2.h: the connection table of the IP helper.
#include <iphlpapi.h>
#else
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#endif

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace qz::test::net {

#if defined(_WIN32)
using Socket = SOCKET;
inline const Socket k_no_socket = INVALID_SOCKET;
using Length = int;
#else
using Socket = int;
inline const Socket k_no_socket = -1;
using Length = socklen_t;
#endif

// Generous: reached only when something is wrong.
inline constexpr std::chrono::milliseconds k_wait{20000};

// Winsock must be started once per process before its first socket; the
// code under test starts it too, but a test may open a socket first.
inline bool started() {
#if defined(_WIN32)
  static const bool ok = [] {
    WSADATA data;
    return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return ok;
#else
  return true;
#endif
}

inline bool valid(Socket s) { return s != k_no_socket; }

inline Socket open(int type) {
  started();
  return ::socket(AF_INET, type, 0);
}

inline void close(Socket s) {
  if (!valid(s)) return;
#if defined(_WIN32)
  ::closesocket(s);
#else
  ::close(s);
#endif
}

// Ends both directions (the socket stays open until close()).
inline void shut_down(Socket s) {
#if defined(_WIN32)
  ::shutdown(s, SD_BOTH);
#else
  ::shutdown(s, SHUT_RDWR);
#endif
}

inline bool set_int_option(Socket s, int level, int name, int value) {
  return ::setsockopt(s, level, name, reinterpret_cast<const char*>(&value), sizeof value) == 0;
}

inline int int_option(Socket s, int level, int name) {
  int value = 0;
  Length length = sizeof value;
  ::getsockopt(s, level, name, reinterpret_cast<char*>(&value), &length);
  return value;
}

// The pending error of the socket (SO_ERROR), 0 when none.
inline int pending_error(Socket s) { return int_option(s, SOL_SOCKET, SO_ERROR); }

inline sockaddr_in address_of(const char* host, uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  ::inet_pton(AF_INET, host, &address.sin_addr);
  return address;
}

inline sockaddr_in loopback(uint16_t port) { return address_of("127.0.0.1", port); }

inline bool bind_to(Socket s, const sockaddr_in& address) {
  return ::bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

inline bool connect(Socket s, const sockaddr_in& address) {
  return ::connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

inline uint16_t local_port(Socket s) {
  sockaddr_in address{};
  Length length = sizeof address;
  if (::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
  return ntohs(address.sin_port);
}

struct Connect_Options {
  int type = SOCK_STREAM;
  // Bind to this local address first and connect to it rather than to
  // 127.0.0.1 (a peer that is not a loopback one).
  const char* from = nullptr;
  // A receive buffer this small, so that what the client does not read piles
  // up on the server's side.
  int receive_window = 0;
};

// A connected socket, or k_no_socket. With a datagram type "connected" only
// fixes the peer.
inline Socket connect_to(uint16_t port, const Connect_Options& options = {}) {
  const Socket s = open(options.type);
  if (!valid(s)) return s;
  if (options.receive_window > 0) set_int_option(s, SOL_SOCKET, SO_RCVBUF, options.receive_window);
  if (options.from != nullptr && !bind_to(s, address_of(options.from, 0))) {
    close(s);
    return k_no_socket;
  }
  if (!connect(s, options.from != nullptr ? address_of(options.from, port) : loopback(port))) {
    close(s);
    return k_no_socket;
  }
  return s;
}

// Sends the bytes, all of them; a peer gone shows as false, never as a
// signal.
inline bool send_all(Socket s, const std::string& bytes) {
#if defined(_WIN32)
  constexpr int k_flags = 0;
#else
  constexpr int k_flags = MSG_NOSIGNAL;
#endif
  size_t sent = 0;
  while (sent < bytes.size()) {
    const int chunk = static_cast<int>(std::min<size_t>(bytes.size() - sent, 1 << 20));
    const auto n = ::send(s, bytes.data() + sent, chunk, k_flags);
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

// Whether something (bytes, an end or an error) can be read within `wait`.
inline bool readable(Socket s, std::chrono::milliseconds wait) {
  if (wait.count() < 0) wait = std::chrono::milliseconds(0);
#if defined(_WIN32)
  WSAPOLLFD waiting{s, POLLRDNORM, 0};
  return ::WSAPoll(&waiting, 1, static_cast<int>(wait.count())) > 0;
#else
  pollfd waiting{s, POLLIN, 0};
  return ::poll(&waiting, 1, static_cast<int>(wait.count())) > 0;
#endif
}

// One receive: bytes (> 0), the peer's end (0) or an error (< 0).
inline long receive(Socket s, char* buffer, size_t size) {
  return static_cast<long>(::recv(s, buffer, static_cast<int>(size), 0));
}

// Whether the last failed call on a socket failed because the peer reset
// the connection.
inline bool last_error_was_reset() {
#if defined(_WIN32)
  const int error = ::WSAGetLastError();
  return error == WSAECONNRESET || error == WSAECONNABORTED;
#else
  return errno == ECONNRESET;
#endif
}

// Reads until `count` bytes arrived, the peer ended or the wait is over.
// `at_most_count` keeps what follows them unread.
inline std::string recv_bytes(Socket s, size_t count, std::chrono::milliseconds wait = k_wait,
                              bool at_most_count = false) {
  std::string bytes;
  const auto end = std::chrono::steady_clock::now() + wait;
  std::vector<char> buffer(65536);
  while (bytes.size() < count) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !readable(s, left)) break;
    const size_t want =
        at_most_count ? std::min(buffer.size(), count - bytes.size()) : buffer.size();
    const long n = receive(s, buffer.data(), want);
    if (n <= 0) break;
    bytes.append(buffer.data(), static_cast<size_t>(n));
  }
  return bytes;
}

// How the peer ended the stream, as seen by a reader.
enum class Peer_End { eof, reset, timeout };

// Reads (and drops) until the peer ends the stream or the wait is over.
inline Peer_End wait_peer_end(Socket s, std::chrono::milliseconds wait = k_wait) {
  const auto end = std::chrono::steady_clock::now() + wait;
  char buffer[4096];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !readable(s, left)) return Peer_End::timeout;
    const long n = receive(s, buffer, sizeof buffer);
    if (n == 0) return Peer_End::eof;
    if (n < 0) return last_error_was_reset() ? Peer_End::reset : Peer_End::eof;
  }
}

// The system's view of a connected TCP socket: still open both ways, the
// peer's end received (close-wait), or no connection any more (reset or
// fully closed).
enum class Tcp_State { open, peer_ended, gone, unknown };

inline Tcp_State tcp_state(Socket s) {
#if defined(_WIN32)
  // Windows has no per-socket query: the connection table, found by the
  // socket's two ends. A connection no longer listed is gone.
  sockaddr_in local{};
  sockaddr_in remote{};
  Length length = sizeof local;
  if (::getsockname(s, reinterpret_cast<sockaddr*>(&local), &length) != 0)
    return Tcp_State::unknown;
  length = sizeof remote;
  if (::getpeername(s, reinterpret_cast<sockaddr*>(&remote), &length) != 0) {
    // Not connected any more (reset): Windows forgets the peer.
    return Tcp_State::gone;
  }
  ULONG size = 0;
  ::GetTcpTable(nullptr, &size, FALSE);
  std::vector<char> space(size + 4096);
  size = static_cast<ULONG>(space.size());
  auto* table = reinterpret_cast<MIB_TCPTABLE*>(space.data());
  if (::GetTcpTable(table, &size, FALSE) != NO_ERROR) return Tcp_State::unknown;
  for (DWORD i = 0; i < table->dwNumEntries; ++i) {
    const MIB_TCPROW& row = table->table[i];
    if (row.dwLocalAddr != local.sin_addr.s_addr ||
        static_cast<uint16_t>(row.dwLocalPort) != local.sin_port ||
        row.dwRemoteAddr != remote.sin_addr.s_addr ||
        static_cast<uint16_t>(row.dwRemotePort) != remote.sin_port) {
      continue;
    }
    switch (row.dwState) {
      case MIB_TCP_STATE_ESTAB:
        return Tcp_State::open;
      case MIB_TCP_STATE_CLOSE_WAIT:
        return Tcp_State::peer_ended;
      case MIB_TCP_STATE_CLOSED:
        return Tcp_State::gone;
      default:
        return Tcp_State::unknown;
    }
  }
  return Tcp_State::gone;
#else
  tcp_info info{};
  socklen_t length = sizeof info;
  if (::getsockopt(s, IPPROTO_TCP, TCP_INFO, &info, &length) != 0) return Tcp_State::unknown;
  switch (info.tcpi_state) {
    case TCP_ESTABLISHED:
      return Tcp_State::open;
    case TCP_CLOSE_WAIT:
      return Tcp_State::peer_ended;
    case TCP_CLOSE:
      return Tcp_State::gone;
    default:
      return Tcp_State::unknown;
  }
#endif
}

// An IPv4 address of this machine that is not a loopback one (a peer "from
// elsewhere" that needs no second machine); empty when there is none.
inline std::string other_local_address() {
  std::string found;
  char text[INET_ADDRSTRLEN] = {};
#if defined(_WIN32)
  // The address the system would send from towards another network (a
  // datagram socket's connect sends nothing); a documentation address
  // stands for "elsewhere".
  const Socket probe = open(SOCK_DGRAM);
  sockaddr_in local{};
  Length length = sizeof local;
  if (valid(probe) && connect(probe, address_of("198.51.100.1", 9)) &&
      ::getsockname(probe, reinterpret_cast<sockaddr*>(&local), &length) == 0 &&
      local.sin_addr.s_addr != htonl(INADDR_ANY) && (ntohl(local.sin_addr.s_addr) >> 24) != 127 &&
      ::inet_ntop(AF_INET, &local.sin_addr, text, sizeof text) != nullptr) {
    found = text;
  }
  close(probe);
#else
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return found;
  for (ifaddrs* at = list; at != nullptr && found.empty(); at = at->ifa_next) {
    if (at->ifa_addr == nullptr || at->ifa_addr->sa_family != AF_INET) continue;
    if ((at->ifa_flags & IFF_UP) == 0 || (at->ifa_flags & IFF_LOOPBACK) != 0) continue;
    const auto* address = reinterpret_cast<const sockaddr_in*>(at->ifa_addr);
    if (::inet_ntop(AF_INET, &address->sin_addr, text, sizeof text) != nullptr) found = text;
  }
  ::freeifaddrs(list);
#endif
  return found;
}

// A socket bound to a port of 127.0.0.1 (of the system's choosing unless
// one is named) and, for TCP, listening: nobody else can have the port
// while it is held.
class Port_Holder {
 public:
  explicit Port_Holder(uint16_t port = 0, int type = SOCK_STREAM) : socket_(open(type)) {
    held_ = valid(socket_) && bind_to(socket_, loopback(port)) &&
            (type != SOCK_STREAM || ::listen(socket_, 16) == 0);
    port_ = local_port(socket_);
  }
  ~Port_Holder() { close(socket_); }
  Port_Holder(const Port_Holder&) = delete;
  Port_Holder& operator=(const Port_Holder&) = delete;

  uint16_t port() const { return port_; }
  bool held() const { return held_; }

 private:
  Socket socket_;
  uint16_t port_ = 0;
  bool held_ = false;
};

// A port of that type nobody held a moment ago (bound, read, released).
inline uint16_t free_port(int type = SOCK_STREAM) { return Port_Holder(0, type).port(); }

// A UDP socket bound to a port of 127.0.0.1 of the system's choosing.
class Udp_Peer {
 public:
  Udp_Peer() : socket_(open(SOCK_DGRAM)) {
    bind_to(socket_, loopback(0));
    port_ = local_port(socket_);
  }
  ~Udp_Peer() { close(socket_); }
  Udp_Peer(const Udp_Peer&) = delete;
  Udp_Peer& operator=(const Udp_Peer&) = delete;

  uint16_t port() const { return port_; }
  bool send_to(uint16_t port, const std::string& bytes) {
    const sockaddr_in address = loopback(port);
    return ::sendto(socket_, bytes.data(), static_cast<int>(bytes.size()), 0,
                    reinterpret_cast<const sockaddr*>(&address),
                    sizeof address) == static_cast<long>(bytes.size());
  }
  // One datagram, or nothing when none came within the wait.
  bool receive(std::string& bytes, std::chrono::milliseconds wait = k_wait) {
    if (!readable(socket_, wait)) return false;
    std::vector<char> buffer(65536);
    const long n = net::receive(socket_, buffer.data(), buffer.size());
    if (n < 0) return false;
    bytes.assign(buffer.data(), static_cast<size_t>(n));
    return true;
  }

 private:
  Socket socket_;
  uint16_t port_ = 0;
};

}  // namespace qz::test::net
