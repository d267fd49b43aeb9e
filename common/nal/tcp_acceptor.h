// Listens on one local address and port and turns each accepted connection
// into a Tcp_Handler made by the factory, which it then opens.
//
// Two ways of accepting: asynchronous accepts (the default), each re-armed
// from the completion of the previous one; or, with flag 0x20, a loop of
// blocking accepts on one pool thread.
//
// A completion of an asynchronous accept also takes, without waiting, the
// connections already queued behind it (up to k_accept_batch in all): under
// a flood of short connections one wake-up of a pool thread serves many,
// instead of each costing a hand-off of its own. Each connection's first
// read is tried at once, on its strand, once the acceptor's lock is
// released: a client that sent its request with the connection is answered
// on the thread that accepted it.
//
// Every operation and every completion takes the acceptor's lock, so close
// (from the control thread) never overlaps an accept being handled; an
// accepted connection is opened, and registered, before close can return.
// Completions hold the listening state by shared reference and do nothing
// once the acceptor is closed, reopened or destroyed. Destroying an acceptor
// closes it; a blocking loop is woken and waited for.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "common/nal/acceptor_base.h"
#include "common/nal/nal_constants.h"

namespace qz::common::nal {

class Tcp_Handler;

class Tcp_Acceptor : public Acceptor_Base {
 public:
  // Pause before accepting again after a failed accept (out of descriptors,
  // out of memory): such failures pass, and a listener must not stop taking
  // connections for good because of one.
  static constexpr int k_accept_retry_ms = 100;
  // Connections one completion accepts at most.
  static constexpr int k_accept_batch = 16;

  Tcp_Acceptor();
  ~Tcp_Acceptor() override;

  // The address and port bound by the last successful open (the port the
  // system chose when 0 was asked for).
  Inet_Addr local_address() override;
  // Completion of an asynchronous accept; runs on a pool thread with the
  // acceptor's lock held. Opens the handler and the connections queued
  // behind it, then re-arms the accept; the first reads follow once the lock
  // is released. An aborted accept (close) ends quietly; another failure
  // retries after k_accept_retry_ms.
  void on_accept(const Handler_Ptr& handler, const Error& error) override;
  // Closing, close the listening socket (waking a blocking loop), drop the
  // factory, closed.
  void close_acceptor(const Error& error) override;
  // Resolves the address, then a new listening socket (SO_REUSEADDR,
  // SO_KEEPALIVE, backlog at the system maximum) replaces any previous one
  // and accepting starts. 0, or -1: no factory, no service, resolution, bind
  // or listen failed (the state is then closed).
  int32_t open(const std::string& host, uint16_t port, Io_Service* io_service) override;
  // close_acceptor with no error. 0.
  int32_t close() override;
  // The blocking accept loop (flag 0x20); open posts it to the I/O service.
  // Returns when the acceptor is closed or the factory fails.
  void accept_loop() override;
  // Asks the factory for a handler and starts an asynchronous accept into
  // it. 0, or -1 when the factory gives none.
  int32_t start_accept() override;

  void set_factory(Factory factory);
  bool has_factory() const;
  uint32_t flags() const { return flags_.load(); }
  void set_flags(uint32_t flags) { flags_.store(flags); }
  // 0 closed, 1 closing, 2 listening.
  int32_t state() const { return state_.load(); }
  // Accepts that failed other than by a close (each followed by a retry).
  uint64_t failed_accepts() const { return failed_accepts_.load(); }

 private:
  struct Listener;
  using Connection = std::shared_ptr<Tcp_Handler>;

  // A handler from the factory; null when it gives none (or not a TCP one).
  Connection make_connection_locked();
  // Starts an asynchronous accept into `spare`, or into a new handler when
  // it is null.
  int32_t start_accept_locked(Connection spare = nullptr);
  // Opens an accepted connection and keeps it for its first read.
  void open_accepted_locked(const Connection& connection);
  // Accepts into `into` without waiting; false when nothing is queued (or
  // the accept failed: the asynchronous accept meets that again).
  bool accept_queued_locked(const Connection& into);
  void retry_accept_locked();
  // Stops whatever accepts on the current listening socket and closes it.
  void shut_listener_locked(std::unique_lock<std::mutex>& lock);
  void close_acceptor_locked(std::unique_lock<std::mutex>& lock);
  static void run_accept_loop(const std::shared_ptr<Listener>& listener,
                              std::unique_lock<std::mutex>& lock, uint64_t generation);

  // Shared with pending completions and the blocking loop; holds the lock
  // and the listening socket.
  std::shared_ptr<Listener> listener_;
  // Guarded by the listener's lock.
  Factory factory_;
  // Its own lock: read by the service for every request, which must not
  // wait for a batch of accepts.
  mutable std::mutex address_lock_;
  Inet_Addr local_addr_;
  std::atomic<int32_t> state_{k_acceptor_closed};
  std::atomic<uint32_t> flags_{0};
  std::atomic<uint64_t> failed_accepts_{0};
};

}  // namespace qz::common::nal
