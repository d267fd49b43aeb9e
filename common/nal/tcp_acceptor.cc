#include "common/nal/tcp_acceptor.h"

#include <chrono>
#include <condition_variable>
#include <utility>
#include <vector>

#include <boost/asio/error.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include "common/nal/tcp_handler.h"
#include "common/platform/socket_wait.h"

namespace qz::common::nal {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

// The listen backlog asked for: the system's maximum (Linux caps it at
// net.core.somaxconn).
constexpr int k_backlog = 0x7fffffff;

}  // namespace

// Everything a pending accept, a retry timer or the blocking loop touches.
// `generation` changes whenever the listening socket is closed or replaced,
// so that a completion of an earlier socket does nothing; `owner` is null
// once the acceptor is gone.
struct Tcp_Acceptor::Listener {
  std::mutex mutex;
  std::condition_variable changed;
  Tcp_Acceptor* owner = nullptr;
  std::unique_ptr<tcp::acceptor> acceptor;
  std::unique_ptr<asio::steady_timer> retry_timer;
  uint64_t generation = 0;
  // The blocking loop is inside accept() without the lock.
  bool in_blocking_accept = false;
  // Opened by the completion being handled, waiting for their first read.
  std::vector<std::shared_ptr<Tcp_Handler>> unread;
};

Tcp_Acceptor::Tcp_Acceptor() : listener_(std::make_shared<Listener>()) { listener_->owner = this; }

Tcp_Acceptor::~Tcp_Acceptor() {
  std::unique_lock<std::mutex> lock(listener_->mutex);
  close_acceptor_locked(lock);
  listener_->owner = nullptr;
  // The sockets go now, while their I/O service surely still exists.
  listener_->acceptor.reset();
  listener_->retry_timer.reset();
}

Inet_Addr Tcp_Acceptor::local_address() {
  std::lock_guard<std::mutex> lock(address_lock_);
  return local_addr_;
}

void Tcp_Acceptor::set_factory(Factory factory) {
  std::lock_guard<std::mutex> lock(listener_->mutex);
  factory_ = std::move(factory);
}

bool Tcp_Acceptor::has_factory() const {
  std::lock_guard<std::mutex> lock(listener_->mutex);
  return static_cast<bool>(factory_);
}

int32_t Tcp_Acceptor::open(const std::string& host, uint16_t port, Io_Service* io_service) {
  std::unique_lock<std::mutex> lock(listener_->mutex);
  if (!factory_ || io_service == nullptr) return -1;
  try {
    shut_listener_locked(lock);
    state_ = k_acceptor_closed;
    const tcp::endpoint endpoint = Inet_Addr(host, port).tcp_endpoint();
    auto acceptor = std::make_unique<tcp::acceptor>(*io_service);
    acceptor->open(endpoint.protocol());
    acceptor->set_option(asio::socket_base::reuse_address(true));
    acceptor->set_option(asio::socket_base::keep_alive(true));
    acceptor->bind(endpoint);
    acceptor->listen(k_backlog);
    const bool blocking = (flags_.load() & k_acceptor_flag_blocking) != 0;
    // The accepts of a batch must never wait.
    if (!blocking) acceptor->non_blocking(true);
    {
      std::lock_guard<std::mutex> address_lock(address_lock_);
      local_addr_ = Inet_Addr(acceptor->local_endpoint());
    }
    listener_->acceptor = std::move(acceptor);
    listener_->retry_timer = std::make_unique<asio::steady_timer>(*io_service);
    state_ = k_acceptor_listening;

    if (blocking) {
      asio::post(*io_service, [listener = listener_, generation = listener_->generation]() {
        std::unique_lock<std::mutex> loop_lock(listener->mutex);
        run_accept_loop(listener, loop_lock, generation);
      });
    } else {
      start_accept_locked();
    }
    return 0;
  } catch (...) {
    return -1;
  }
}

int32_t Tcp_Acceptor::start_accept() {
  std::lock_guard<std::mutex> lock(listener_->mutex);
  return start_accept_locked();
}

Tcp_Acceptor::Connection Tcp_Acceptor::make_connection_locked() {
  if (!factory_) return nullptr;
  Handler_Ptr handler;
  if (factory_(handler, 1) < 0 || !handler) return nullptr;
  return std::dynamic_pointer_cast<Tcp_Handler>(handler);
}

int32_t Tcp_Acceptor::start_accept_locked(Connection spare) {
  if (!factory_ || !listener_->acceptor) return -1;
  Connection connection = spare ? std::move(spare) : make_connection_locked();
  if (!connection) return -1;
  tcp::socket& socket = connection->socket();
  tcp::endpoint& peer = connection->accepted_peer();
  listener_->acceptor->async_accept(
      socket, peer,
      [listener = listener_, generation = listener_->generation,
       connection = std::move(connection)](const Error& error) {
        std::vector<Connection> unread;
        {
          std::lock_guard<std::mutex> lock(listener->mutex);
          if (listener->owner == nullptr || listener->generation != generation) return;
          listener->owner->on_accept(connection, error);
          unread.swap(listener->unread);
        }
        for (const Connection& opened : unread) opened->read_first();
      });
  return 0;
}

void Tcp_Acceptor::on_accept(const Handler_Ptr& handler, const Error& error) {
  try {
    if (state_ != k_acceptor_listening) return;
    if (error) {
      // Aborted means closed: nothing to say. Anything else is retried.
      if (error != asio::error::operation_aborted) {
        ++failed_accepts_;
        retry_accept_locked();
      }
      return;
    }
    open_accepted_locked(std::dynamic_pointer_cast<Tcp_Handler>(handler));
    // The handler left over when nothing more is queued takes the next
    // asynchronous accept.
    Connection spare;
    for (int i = 1; i < k_accept_batch; ++i) {
      if (!spare) spare = make_connection_locked();
      if (!spare || !accept_queued_locked(spare)) break;
      open_accepted_locked(std::exchange(spare, nullptr));
    }
    start_accept_locked(std::move(spare));
  } catch (...) {
    // One connection's failure must not take the listener down.
  }
}

void Tcp_Acceptor::open_accepted_locked(const Connection& connection) {
  if (!connection) return;
  try {
    if (connection->open_unread(&local_addr_) == 0) listener_->unread.push_back(connection);
  } catch (...) {
  }
}

bool Tcp_Acceptor::accept_queued_locked(const Connection& into) {
  if (!listener_->acceptor) return false;
  Error error;
  listener_->acceptor->accept(into->socket(), into->accepted_peer(), error);
  return !error;
}

void Tcp_Acceptor::retry_accept_locked() {
  if (!listener_->retry_timer) return;
  listener_->retry_timer->expires_after(std::chrono::milliseconds(k_accept_retry_ms));
  listener_->retry_timer->async_wait(
      [listener = listener_, generation = listener_->generation](const Error& error) {
        if (error) return;
        std::lock_guard<std::mutex> lock(listener->mutex);
        Tcp_Acceptor* owner = listener->owner;
        if (owner == nullptr || listener->generation != generation ||
            owner->state_ != k_acceptor_listening) {
          return;
        }
        owner->start_accept_locked();
      });
}

void Tcp_Acceptor::accept_loop() {
  std::shared_ptr<Listener> listener = listener_;
  std::unique_lock<std::mutex> lock(listener->mutex);
  run_accept_loop(listener, lock, listener->generation);
}

// Runs with the lock held except inside accept() and the pause after a
// failure. After each of those it checks, before touching the acceptor
// object, that the listening socket is still the one it started on: the
// acceptor may have been closed or destroyed meanwhile.
void Tcp_Acceptor::run_accept_loop(const std::shared_ptr<Listener>& listener,
                                   std::unique_lock<std::mutex>& lock, uint64_t generation) {
  auto current = [&] { return listener->owner != nullptr && listener->generation == generation; };
  while (current() && listener->owner->state_ == k_acceptor_listening) {
    Tcp_Acceptor& self = *listener->owner;
    Handler_Ptr handler;
    if (!self.factory_ || self.factory_(handler, 1) < 0 || !handler) return;
    std::shared_ptr<Tcp_Handler> connection = std::dynamic_pointer_cast<Tcp_Handler>(handler);
    if (!connection || !listener->acceptor) return;

    tcp::acceptor& acceptor = *listener->acceptor;
    Error error;
    listener->in_blocking_accept = true;
    lock.unlock();
    acceptor.accept(connection->socket(), error);
    lock.lock();
    listener->in_blocking_accept = false;
    listener->changed.notify_all();
    if (!current()) return;

    if (error) {
      // The listening socket is still ours, so this is not a close: pause,
      // unless closed meanwhile, and accept again.
      ++self.failed_accepts_;
      listener->changed.wait_for(lock, std::chrono::milliseconds(k_accept_retry_ms),
                                 [&] { return !current(); });
      continue;
    }
    try {
      connection->open();
    } catch (...) {
    }
  }
}

void Tcp_Acceptor::shut_listener_locked(std::unique_lock<std::mutex>& lock) {
  Listener& listener = *listener_;
  ++listener.generation;
  if (listener.retry_timer) listener.retry_timer->cancel();
  if (listener.acceptor) {
    if (listener.in_blocking_accept) {
      // close() does not wake a thread blocked in accept() on Linux; see
      // wake_blocked. The loop leaves the socket alone once it wakes.
      platform::wake_blocked(*listener.acceptor);
      listener.changed.wait(lock, [&] { return !listener.in_blocking_accept; });
    }
    Error ignored;
    listener.acceptor->close(ignored);
  }
  // A loop pausing after a failure ends now rather than after the pause.
  listener.changed.notify_all();
}

void Tcp_Acceptor::close_acceptor(const Error&) {
  std::unique_lock<std::mutex> lock(listener_->mutex);
  close_acceptor_locked(lock);
}

void Tcp_Acceptor::close_acceptor_locked(std::unique_lock<std::mutex>& lock) {
  state_ = k_acceptor_closing;
  shut_listener_locked(lock);
  factory_ = nullptr;
  state_ = k_acceptor_closed;
}

int32_t Tcp_Acceptor::close() {
  close_acceptor(Error());
  return 0;
}

}  // namespace qz::common::nal
