#include "common/nal/udp_handler.h"

#include <condition_variable>
#include <utility>

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/ip/multicast.hpp>
#include <boost/asio/post.hpp>

#include "common/nal/nal_constants.h"
#include "common/platform/exclusive_port.h"
#include "common/platform/socket_wait.h"

namespace qz::common::nal {

namespace asio = boost::asio;
using asio::ip::udp;

// Shared with every pending completion and the receive loop, so that they
// can tell whether the handler still exists. A completion holds `gate` while
// it runs on the handler; the destructor takes `gate` to clear `owner`, so it
// waits for a running completion and later ones find no owner.
struct Udp_Handler::Life {
  std::mutex gate;
  Udp_Handler* owner = nullptr;

  // The blocking receive loop is running (guarded by loop_mutex), and the
  // socket generation it is to serve next when a loop for a newer socket was
  // asked for while it still ran (0: none).
  std::mutex loop_mutex;
  std::condition_variable loop_done;
  bool loop_running = false;
  uint64_t pending_generation = 0;

  // Signalled (with the handler's io_lock_) when a blocking receive returns.
  std::condition_variable receive_idle;
};

Udp_Handler::Udp_Handler()
    : Handler_Base(k_kind_udp, nullptr, k_flag_udp), life_(std::make_shared<Life>()) {
  life_->owner = this;
  set_self(Handler_Ptr(this, Null_Deleter()));
}

Udp_Handler::~Udp_Handler() {
  close_socket();
  {
    std::unique_lock<std::mutex> lock(life_->loop_mutex);
    life_->loop_done.wait(lock, [this] { return !life_->loop_running; });
  }
  {
    std::lock_guard<std::mutex> gate(life_->gate);
    life_->owner = nullptr;
  }
  std::lock_guard<std::mutex> lock(io_lock_);
  socket_.reset();
  strand_.reset();
}

Inet_Addr Udp_Handler::peer_address() {
  std::lock_guard<std::mutex> lock(io_lock_);
  return Inet_Addr(sender_);
}

Inet_Addr Udp_Handler::local_address() {
  std::lock_guard<std::mutex> lock(io_lock_);
  return local_addr_;
}

int32_t Udp_Handler::open(const std::string& host, uint16_t port, Io_Service* io_service) {
  if (!has_on_data()) return -1;
  if (io_service == nullptr) return -1;
  set_state(k_handler_connected);

  std::unique_lock<std::mutex> lock(io_lock_);
  close_current_locked(lock);
  ++generation_;
  const uint64_t generation = generation_;
  try {
    lock.unlock();
    // Resolution may take a while: not under the lock.
    const udp::endpoint endpoint = Inet_Addr(host, port).udp_endpoint();
    lock.lock();
    if (generation != generation_) return -1;  // closed or reopened meanwhile
    socket_ = std::make_unique<Socket>(*io_service);
    strand_ = std::make_unique<Strand>(asio::make_strand(*io_service));
    socket_->open(endpoint.protocol());
    // Not shared: with SO_REUSEADDR a program of another user could bind the
    // same port and be handed the service's datagrams.
    platform::claim_port_exclusively(*socket_);
    socket_->bind(endpoint);
    local_addr_ = Inet_Addr(socket_->local_endpoint());
    socket_->set_option(asio::socket_base::receive_buffer_size(k_udp_socket_buffer));
    socket_->set_option(asio::socket_base::send_buffer_size(k_udp_socket_buffer));
    // Blocking receives too: receive_now waits with poll(), which a close can
    // wake, where a receive blocked in the kernel could not be.
    socket_->non_blocking(true);
  } catch (...) {
    if (!lock.owns_lock()) lock.lock();
    if (socket_ && generation == generation_) {
      Error ignored;
      socket_->close(ignored);
    }
    return -1;
  }
  lock.unlock();

  // Whatever the previous socket left half done is void.
  reset_write_state();
  reset_read_buffer();
  if ((flags() & k_flag_blocking_receive) != 0) {
    start_receive_loop(*io_service, generation);
  } else {
    rearm_read();
  }
  return 0;
}

// One loop at a time serves the socket: a loop asked for while the previous
// one still runs (the socket was closed or replaced meanwhile) is handed to
// that one, which serves the newer socket once the old one is done.
void Udp_Handler::start_receive_loop(Io_Service& io_service, uint64_t generation) {
  asio::post(io_service, [life = life_, generation]() mutable {
    Udp_Handler* self = nullptr;
    {
      std::lock_guard<std::mutex> gate(life->gate);
      self = life->owner;
      if (self == nullptr) return;
      std::lock_guard<std::mutex> loop(life->loop_mutex);
      if (life->loop_running) {
        life->pending_generation = generation;
        return;
      }
      life->loop_running = true;
    }
    // The destructor waits for loop_running to clear, so `self` lives until
    // the loop has returned.
    for (;;) {
      self->serve_receive_loop(generation);
      std::lock_guard<std::mutex> loop(life->loop_mutex);
      if (life->pending_generation == 0 || life->pending_generation == generation) {
        life->pending_generation = 0;
        life->loop_running = false;
        break;
      }
      generation = std::exchange(life->pending_generation, 0);
    }
    life->loop_done.notify_all();
  });
}

void Udp_Handler::serve_receive_loop(uint64_t generation) {
  {
    std::lock_guard<std::mutex> lock(io_lock_);
    if (!current_locked(generation)) return;
    receiving_generation_ = generation;
  }
  receive_loop();
}

int32_t Udp_Handler::receive_now(char* buffer, int32_t length, Error& error) {
  for (;;) {
    Socket* socket = nullptr;
    platform::Socket_Handle descriptor{};
    {
      std::lock_guard<std::mutex> lock(io_lock_);
      if (!socket_ || !socket_->is_open() || state() != k_handler_connected ||
          generation_ != receiving_generation_) {
        // Closed or replaced: the loop that called is done.
        error = asio::error::operation_aborted;
        return -1;
      }
      in_blocking_receive_ = true;
      socket = socket_.get();
      descriptor = socket_->native_handle();
    }
    // Without the lock, since this waits. close_socket wakes the wait with
    // shutdown() and lets the socket go only once this has returned.
    udp::endpoint from;
    const size_t received =
        socket->receive_from(asio::buffer(buffer, static_cast<size_t>(length)), from, 0, error);
    const bool wait = error == asio::error::would_block || error == asio::error::try_again;
    if (wait) {
      platform::wait_readable(descriptor);
    }
    {
      std::lock_guard<std::mutex> lock(io_lock_);
      in_blocking_receive_ = false;
      if (!wait && !error) sender_ = from;
    }
    life_->receive_idle.notify_all();
    if (!wait) return error ? -1 : static_cast<int32_t>(received);
  }
}

int32_t Udp_Handler::start_read(char* buffer, int32_t length) {
  std::lock_guard<std::mutex> lock(io_lock_);
  if (!socket_) return -1;
  socket_->async_receive_from(
      asio::buffer(buffer, static_cast<size_t>(length)), receiving_from_,
      [life = life_, generation = generation_](const Error& error, size_t bytes) {
        std::lock_guard<std::mutex> gate(life->gate);
        Udp_Handler* self = life->owner;
        if (self == nullptr) return;
        {
          std::lock_guard<std::mutex> lock(self->io_lock_);
          if (!self->current_locked(generation)) return;
          if (!error) self->sender_ = self->receiving_from_;
        }
        self->on_read(error, bytes);
      });
  return 0;
}

int32_t Udp_Handler::send(const Packet_Ptr& packet, const Inet_Addr& address, bool) {
  if (state() != k_handler_connected) return -1;
  // Queued here rather than posted: a posted send would wait outside the
  // queue, where the write bound cannot see it.
  return Handler_Base::send(packet, address, false);
}

int32_t Udp_Handler::start_write(const char* bytes, int32_t length, const Packet_Ptr& packet,
                                 const Inet_Addr& address) {
  std::unique_lock<std::mutex> lock(io_lock_);
  if (!socket_ || !strand_) {
    // No socket at all (the open that made this handler connected failed
    // before creating one): nothing can complete this write.
    lock.unlock();
    reset_write_state();
    return -1;
  }
  socket_->async_send_to(
      asio::buffer(bytes, static_cast<size_t>(length)), address.udp_endpoint(),
      asio::bind_executor(*strand_, [life = life_, generation = generation_, packet, address](
                                        const Error& error, size_t) {
        std::lock_guard<std::mutex> gate(life->gate);
        Udp_Handler* self = life->owner;
        if (self == nullptr) return;
        {
          std::lock_guard<std::mutex> lock(self->io_lock_);
          if (!self->current_locked(generation)) return;
        }
        Packet_Ptr written = packet;
        Inet_Addr to = address;
        self->on_write(written, to, error);
      }));
  return 0;
}

void Udp_Handler::on_write(Packet_Ptr& packet, Inet_Addr& address, const Error& error) {
  Handler_Base::on_write(packet, address, error);
}

int32_t Udp_Handler::close(bool, bool) {
  if (state() != k_handler_connected) return 0;
  {
    std::lock_guard<std::mutex> lock(io_lock_);
    if (!socket_) return 0;
  }
  close_socket();
  return 0;
}

int32_t Udp_Handler::close_socket() {
  std::unique_lock<std::mutex> lock(io_lock_);
  ++generation_;
  set_state(k_handler_closed);
  close_current_locked(lock);
  return 0;
}

void Udp_Handler::close_current_locked(std::unique_lock<std::mutex>& lock) {
  if (!socket_ || !socket_->is_open()) return;
  if (in_blocking_receive_) {
    // close() would not wake a blocked receive on Linux; see wake_blocked.
    platform::wake_blocked(*socket_);
    life_->receive_idle.wait(lock, [this] { return !in_blocking_receive_; });
  }
  Error ignored;
  socket_->close(ignored);
}

int32_t Udp_Handler::join_group(const std::string& group, bool keep) {
  std::lock_guard<std::mutex> lock(io_lock_);
  if (!socket_ || !socket_->is_open()) return -1;
  try {
    const asio::ip::address_v4 group_address = asio::ip::make_address_v4(group);
    if (!keep) {
      // Leaving a group never joined is no failure.
      Error ignored;
      socket_->set_option(asio::socket_base::broadcast(false), ignored);
      socket_->set_option(asio::ip::multicast::leave_group(group_address), ignored);
    }
    socket_->set_option(asio::socket_base::broadcast(true));
    socket_->set_option(asio::ip::multicast::join_group(group_address));
    socket_->set_option(asio::ip::multicast::hops(k_multicast_ttl));
    socket_->set_option(asio::ip::multicast::enable_loopback(false));
    return 0;
  } catch (...) {
    return -1;
  }
}

}  // namespace qz::common::nal
