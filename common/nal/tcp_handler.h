// One TCP connection. Created unopened by a Connection_Manager (never
// directly), accepted into by a Tcp_Acceptor, then opened: from open to
// teardown it holds a reference to itself, so it lives while connected.
//
// Every completion and every posted send or close of a connection runs
// through its own strand, one at a time; each holds a reference to the
// handler until it has run. Socket calls are additionally serialised by a
// lock of the handler, so send_now (which the host may call from its own
// thread) and a close from another thread never touch the socket at the same
// moment as the strand does.
//
// If the I/O service is destroyed with operations of a connection still
// pending, the connection is abandoned: its socket is closed and its
// self-reference dropped, without callbacks, so nothing is leaked.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>

#include "common/nal/handler_base.h"

namespace qz::common::nal {

class Tcp_Handler : public Handler_Base, public std::enable_shared_from_this<Tcp_Handler> {
 public:
  using Io_Service = boost::asio::io_context;
  using Strand = boost::asio::strand<Io_Service::executor_type>;
  using Socket = boost::asio::ip::tcp::socket;

  // `manager` may be null; `flags` is 0x201 (accepted) or 0x101.
  Tcp_Handler(Io_Service& io_service, Connection_Manager* manager, uint32_t flags);
  ~Tcp_Handler() override;

  // Writes what the socket takes at once and queues the rest behind
  // whatever waits already, never waiting for the peer (the address is
  // ignored). 0 when written or queued; -1 when not connected, on a socket
  // error, or when the write bound was passed (the connection is then
  // closed). 0 bytes: 0.
  int32_t send_now(const char* bytes, int32_t length, const Inet_Addr& address) override;
  // -1 when not connected. Runs on the calling thread whatever `post` says:
  // the queue has its own lock, and answers then leave in the order they
  // were given, whichever way they were sent.
  int32_t send(const Packet_Ptr& packet, const Inet_Addr& address, bool post) override;
  // One non-blocking write.
  size_t write_immediately(const char* bytes, size_t length, Error& error) override;
  // Asked of the system at the first call for a connection accepted on a
  // listener bound to every address (most callers want only local_port()).
  Inet_Addr local_address() override;
  // For an accepted socket: connected, self-reference, peer address,
  // TCP_NODELAY, registration with the manager, first read. -1 (and the
  // connection torn down) when the socket is unusable or the registry
  // refuses it; -1 for a handler that is not fresh.
  int32_t open() override;
  // open without the first read, which read_first then starts: the
  // acceptor opens under its lock and reads after releasing it. `listener`
  // (may be null) is the address the connection was accepted on: its port
  // is the connection's, and so is its address unless it is 0.0.0.0.
  int32_t open_unread(const Inet_Addr* listener);
  // The first read, on the strand: run at once when the strand is idle and
  // the caller is a pool thread, else queued behind what the strand runs.
  // Bytes already there (a client sends its request with the connection)
  // are delivered there and then, without a hand-off to another thread;
  // otherwise an asynchronous read waits for them.
  void read_first();
  // Graceful (abortive false) or abortive close. With `post` on a connected
  // handler the teardown runs later on the strand; otherwise at once. 0.
  int32_t close(bool post, bool abortive) override;
  int32_t start_read(char* buffer, int32_t length) override;
  int32_t start_write(const char* bytes, int32_t length, const Packet_Ptr& packet,
                      const Inet_Addr& address) override;
  // Shutdown both ways, linger 0 first when the abortive flag is set, close.
  int32_t close_socket() override;

  // The acceptor accepts into this before open, and stores the peer's
  // address it learns by accepting in accepted_peer().
  Socket& socket() { return socket_; }
  Socket::endpoint_type& accepted_peer() { return accepted_peer_; }
  const Strand& strand() const { return strand_; }

  // Tcp_Handler objects alive in the process; a leak check for tests.
  static int64_t live_count();

 private:
  class Hold;

  void read_first_on_strand();

  // Writes what is left of a batch, continuing after partial writes; the
  // last completion calls on_write.
  void write_rest(const char* bytes, size_t length, Packet_Ptr packet, Inet_Addr address);

  Strand strand_;
  std::mutex io_lock_;  // guards socket_
  Socket socket_;
  Socket::endpoint_type accepted_peer_;
  // local_addr_ holds only the port yet. Guarded by io_lock_.
  bool local_ip_unknown_ = false;

  static std::atomic<int64_t> live_count_;
};

}  // namespace qz::common::nal
