// The UDP endpoint of a network module: one bound socket serving every peer.
// Each datagram goes to on_data with its sender as the address (the peer
// address is the sender of the last datagram); each packet sent goes out as
// one datagram to the address given with it.
//
// Owned by its network module, which destroys it: its `self` does not own it,
// and shared references handed to callbacks must not outlive it. Errors never
// close it: receive errors are reported through on_sent with a null packet,
// and close only closes the socket (no teardown, no callbacks).
//
// Threads: receives complete on any pool thread; sends and their completions
// go through a strand. In blocking mode (flag 0x020) one pool thread stays in
// a receive loop for the life of the socket. Completions of a socket that has
// been closed or replaced do nothing, and destroying the handler waits for
// completions that are running and for the receive loop to end.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/strand.hpp>

#include "common/nal/handler_base.h"

namespace qz::common::nal {

// Deleter of a shared reference that does not own its object.
struct Null_Deleter {
  void operator()(const void*) const noexcept {}
};

class Udp_Handler : public Handler_Base {
 public:
  using Io_Service = boost::asio::io_context;
  using Strand = boost::asio::strand<Io_Service::executor_type>;
  using Socket = boost::asio::ip::udp::socket;

  Udp_Handler();
  ~Udp_Handler() override;

  using Handler_Base::open;

  // The sender of the last datagram received.
  Inet_Addr peer_address() override;
  // The address the socket is bound to (0.0.0.0:0 before the first open).
  Inet_Addr local_address() override;
  // -1 when not connected, or when the datagram would pass the write bound
  // (it is dropped and counted); otherwise written now or queued, from any
  // thread (`post` is not needed).
  int32_t send(const Packet_Ptr& packet, const Inet_Addr& address, bool post) override;
  // Closes the socket when connected; the flags are not used. 0.
  int32_t close(bool post, bool abortive) override;
  void on_write(Packet_Ptr& packet, Inet_Addr& address, const Error& error) override;
  // Blocking receive of one datagram; its length, or -1 with `error` set.
  int32_t receive_now(char* buffer, int32_t length, Error& error) override;
  int32_t start_read(char* buffer, int32_t length) override;
  int32_t start_write(const char* bytes, int32_t length, const Packet_Ptr& packet,
                      const Inet_Addr& address) override;
  // Closes the socket and sets the state closed. 0.
  int32_t close_socket() override;

  // Binds a new socket (replacing any earlier one) to the address and port,
  // for this socket alone (no SO_REUSEADDR), with 131072-byte buffers each
  // way, then starts
  // receiving. The state is connected from the start, even when binding
  // fails. 0, or -1: no data callback (nothing touched), no service,
  // resolution, bind or an option failed.
  virtual int32_t open(const std::string& host, uint16_t port, Io_Service* io_service);
  // Joins the multicast group (TTL 4, no loopback, broadcast on); unless
  // `keep`, first leaves it. 0, or -1 without a socket or on any error.
  virtual int32_t join_group(const std::string& group, bool keep);

 private:
  struct Life;

  // The socket of `generation` is still the current one. With io_lock_.
  bool current_locked(uint64_t generation) const { return generation == generation_; }
  void start_receive_loop(Io_Service& io_service, uint64_t generation);
  // Runs the blocking receive loop for the socket of `generation`, if it is
  // still the current one.
  void serve_receive_loop(uint64_t generation);
  // Closes the current socket, waking and waiting out a blocking receive.
  void close_current_locked(std::unique_lock<std::mutex>& lock);

  std::shared_ptr<Life> life_;

  // Guards everything below.
  mutable std::mutex io_lock_;
  std::unique_ptr<Strand> strand_;
  std::unique_ptr<Socket> socket_;
  boost::asio::ip::udp::endpoint sender_;
  // Filled by the pending asynchronous receive; copied to sender_ when it
  // completes.
  boost::asio::ip::udp::endpoint receiving_from_;
  uint64_t generation_ = 0;
  // The socket the blocking receive loop serves.
  uint64_t receiving_generation_ = 0;
  // The loop is inside receive_now, using the socket without the lock.
  bool in_blocking_receive_ = false;
};

}  // namespace qz::common::nal
