#include "common/nal/tcp_handler.h"

#include <utility>

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>

#include "common/nal/connection_manager.h"

namespace qz::common::nal {

namespace asio = boost::asio;
using asio::ip::tcp;

std::atomic<int64_t> Tcp_Handler::live_count_{0};

// The reference an operation keeps to its handler. Moved along with the
// completion; taken when the completion runs. Destroyed untaken only when the
// I/O service discards the operation without running it (the service is
// being destroyed with work pending): the connection is then abandoned, since
// its self-reference would otherwise keep it alive forever.
class Tcp_Handler::Hold {
 public:
  explicit Hold(std::shared_ptr<Tcp_Handler> handler) : handler_(std::move(handler)) {}
  Hold(Hold&& other) noexcept = default;
  Hold& operator=(Hold&& other) = delete;
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;
  ~Hold() {
    if (handler_) handler_->abandon();
  }

  std::shared_ptr<Tcp_Handler> take() { return std::move(handler_); }

 private:
  std::shared_ptr<Tcp_Handler> handler_;
};

Tcp_Handler::Tcp_Handler(Io_Service& io_service, Connection_Manager* manager, uint32_t flags)
    : Handler_Base(k_kind_tcp, manager, flags),
      strand_(asio::make_strand(io_service)),
      socket_(io_service) {
  live_count_.fetch_add(1, std::memory_order_relaxed);
}

Tcp_Handler::~Tcp_Handler() {
  boost::system::error_code ignored;
  socket_.close(ignored);
  live_count_.fetch_sub(1, std::memory_order_relaxed);
}

int64_t Tcp_Handler::live_count() { return live_count_.load(std::memory_order_relaxed); }

int32_t Tcp_Handler::open() {
  if (open_unread(nullptr) < 0) return -1;
  rearm_read();
  return 0;
}

int32_t Tcp_Handler::open_unread(const Inet_Addr* listener) {
  if (state() != k_handler_closed) return -1;
  std::shared_ptr<Tcp_Handler> me = shared_from_this();
  set_state(k_handler_connected);
  set_self(me);

  Error error;
  {
    std::lock_guard<std::mutex> guard(io_lock_);
    // The acceptor knows both ends already (the peer from the accept, the
    // local end from the listener, whose address is asked of the system
    // only if somebody wants it): two system calls fewer per connection.
    if (accepted_peer_.port() != 0) {
      peer_addr_ = Inet_Addr(accepted_peer_);
    } else {
      const tcp::endpoint remote = socket_.remote_endpoint(error);
      if (!error) peer_addr_ = Inet_Addr(remote);
    }
    // Which listener took it: the service answers on the policy port only
    // what that port is for.
    if (!error) {
      if (listener != nullptr) {
        local_addr_ = *listener;
        local_ip_unknown_ = listener->ip == 0;
      } else {
        const tcp::endpoint local = socket_.local_endpoint(error);
        if (!error) local_addr_ = Inet_Addr(local);
      }
    }
    if (!error) socket_.non_blocking(true, error);
    if (!error) socket_.set_option(tcp::no_delay(true), error);
  }
  if (error) {
    teardown(error);
    return -1;
  }
  if (Connection_Manager* registry = manager()) {
    if (registry->register_handler(me) < 0) {
      // Refused by the connection limit: closed at once (with a reset, the
      // abortive flag being set on every new connection).
      teardown(make_error_code(asio::error::connection_refused));
      return -1;
    }
  }
  touch();
  start_waiting();
  return 0;
}

void Tcp_Handler::read_first() {
  asio::dispatch(strand_, [hold = Hold(shared_from_this())]() mutable {
    hold.take()->read_first_on_strand();
  });
}

void Tcp_Handler::read_first_on_strand() {
  if (state() != k_handler_connected) return;
  Error error;
  size_t bytes = 0;
  {
    std::lock_guard<std::mutex> guard(io_lock_);
    // Non-blocking since open: returns at once when nothing is there.
    bytes =
        socket_.read_some(asio::buffer(read_end(), static_cast<size_t>(read_room() - 1)), error);
  }
  if (error == asio::error::would_block || error == asio::error::try_again) {
    rearm_read();
    return;
  }
  on_read(error, bytes);
}

Inet_Addr Tcp_Handler::local_address() {
  std::lock_guard<std::mutex> guard(io_lock_);
  if (local_ip_unknown_) {
    Error error;
    const tcp::endpoint local = socket_.local_endpoint(error);
    if (!error) local_addr_ = Inet_Addr(local);
    local_ip_unknown_ = false;
  }
  return local_addr_;
}

int32_t Tcp_Handler::start_read(char* buffer, int32_t length) {
  std::lock_guard<std::mutex> guard(io_lock_);
  socket_.async_read_some(
      asio::buffer(buffer, static_cast<size_t>(length)),
      asio::bind_executor(
          strand_, [hold = Hold(shared_from_this())](const Error& error, size_t bytes) mutable {
            hold.take()->on_read(error, bytes);
          }));
  return 0;
}

int32_t Tcp_Handler::start_write(const char* bytes, int32_t length, const Packet_Ptr& packet,
                                 const Inet_Addr& address) {
  write_rest(bytes, static_cast<size_t>(length), packet, address);
  return 0;
}

// The batch stays in the write buffer, untouched, until on_write: nothing
// else writes to it while a write is in progress.
void Tcp_Handler::write_rest(const char* bytes, size_t length, Packet_Ptr packet,
                             Inet_Addr address) {
  std::lock_guard<std::mutex> guard(io_lock_);
  socket_.async_write_some(
      asio::buffer(bytes, length),
      asio::bind_executor(
          strand_, [hold = Hold(shared_from_this()), bytes, length, packet = std::move(packet),
                    address](const Error& error, size_t written) mutable {
            std::shared_ptr<Tcp_Handler> self = hold.take();
            if (!error && written < length) {
              self->write_rest(bytes + written, length - written, std::move(packet), address);
              return;
            }
            self->on_write(packet, address, error);
          }));
}

int32_t Tcp_Handler::send(const Packet_Ptr& packet, const Inet_Addr& address, bool) {
  if (state() != k_handler_connected) return -1;
  return Handler_Base::send(packet, address, false);
}

int32_t Tcp_Handler::send_now(const char* bytes, int32_t length, const Inet_Addr& address) {
  return send_bytes(bytes, length, address);
}

size_t Tcp_Handler::write_immediately(const char* bytes, size_t length, Error& error) {
  std::lock_guard<std::mutex> guard(io_lock_);
  error = Error();
  if (!socket_.is_open()) {
    error = asio::error::bad_descriptor;
    return 0;
  }
  const size_t written = socket_.write_some(asio::buffer(bytes, length), error);
  if (error == asio::error::would_block || error == asio::error::try_again) {
    error = Error();
    return 0;
  }
  return error ? 0 : written;
}

int32_t Tcp_Handler::close(bool post, bool abortive) {
  if (abortive) {
    set_flag_bits(k_flag_abortive_close);
  } else {
    clear_flag_bits(k_flag_abortive_close);
  }
  if (post && state() == k_handler_connected) {
    asio::post(strand_,
               [hold = Hold(shared_from_this())]() mutable { hold.take()->teardown(Error()); });
    return 0;
  }
  teardown(Error());
  return 0;
}

int32_t Tcp_Handler::close_socket() {
  std::lock_guard<std::mutex> guard(io_lock_);
  if (!socket_.is_open()) return 0;
  Error ignored;
  socket_.shutdown(tcp::socket::shutdown_both, ignored);
  if ((flags() & k_flag_abortive_close) != 0) {
    socket_.set_option(asio::socket_base::linger(true, 0), ignored);
  }
  socket_.close(ignored);
  return 0;
}

}  // namespace qz::common::nal
