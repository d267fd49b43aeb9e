#include "common/nal/handler_base.h"

#include <algorithm>
#include <cstring>
#include <list>
#include <vector>

#include <boost/asio/error.hpp>

#include "common/nal/connection_manager.h"
#include "common/nal/nal_error.h"
#include "common/platform/performance_counter.h"

namespace qz::common::nal {

namespace {

// What the send-result callback hears for a packet whose encoder failed: the
// packet was not written, so it must not be reported as sent.
Handler_Base::Error encode_error() { return make_error_code(boost::system::errc::bad_message); }

// Low byte of the priority as a signed 8-bit value.
int32_t queue_priority(const Packet& packet) {
  return static_cast<int8_t>(static_cast<uint8_t>(packet.priority() & 0xff));
}

template <typename Callback, typename... Args>
void call_quietly(const Callback& callback, Args&&... args) {
  try {
    callback(std::forward<Args>(args)...);
  } catch (...) {
    // A callback's failure is its own; the connection carries on.
  }
}

}  // namespace

Handler_Base::Handler_Base(int32_t kind, Connection_Manager* manager, uint32_t flags)
    : flags_(flags), kind_(kind), manager_(manager) {
  read_buffer_.make_empty();
  write_buffer_.make_empty();
  scratch_.make_empty();
  if (read_buffer_.allocate(k_read_buffer_initial)) *read_buffer_.end = '\0';
}

Handler_Base::~Handler_Base() {
  partner_.reset();
  read_buffer_.release();
  write_buffer_.release();
  scratch_.release();
}

Inet_Addr Handler_Base::peer_address() { return peer_addr_; }

Inet_Addr Handler_Base::local_address() { return local_addr_; }

int32_t Handler_Base::send_now(const char*, int32_t, const Inet_Addr&) { return -1; }

int32_t Handler_Base::open() { return 0; }

int32_t Handler_Base::close(bool, bool) { return 0; }

int32_t Handler_Base::receive_now(char*, int32_t, Error&) { return -1; }

int32_t Handler_Base::close_socket() { return -1; }

Handler_Base::Handler_Ptr Handler_Base::shared_self() {
  std::lock_guard<std::mutex> guard(lock_);
  return self_;
}

void Handler_Base::set_self(Handler_Ptr self) {
  std::lock_guard<std::mutex> guard(lock_);
  self_ = std::move(self);
}

Handler_Base::Handler_Ptr Handler_Base::take_self() {
  std::lock_guard<std::mutex> guard(lock_);
  return std::move(self_);
}

// --- callbacks and attached values -------------------------------------------

Handler_Base::Data_Callback Handler_Base::on_data() const {
  std::lock_guard<std::mutex> guard(lock_);
  return on_data_;
}

void Handler_Base::set_on_data(Data_Callback callback) {
  std::lock_guard<std::mutex> guard(lock_);
  on_data_ = std::move(callback);
}

Handler_Base::Closed_Callback Handler_Base::on_closed() const {
  std::lock_guard<std::mutex> guard(lock_);
  return on_closed_;
}

void Handler_Base::set_on_closed(Closed_Callback callback) {
  std::lock_guard<std::mutex> guard(lock_);
  on_closed_ = std::move(callback);
}

Handler_Base::Sent_Callback Handler_Base::on_sent() const {
  std::lock_guard<std::mutex> guard(lock_);
  return on_sent_;
}

void Handler_Base::set_on_sent(Sent_Callback callback) {
  std::lock_guard<std::mutex> guard(lock_);
  on_sent_ = std::move(callback);
}

bool Handler_Base::has_on_data() const {
  std::lock_guard<std::mutex> guard(lock_);
  return static_cast<bool>(on_data_);
}

bool Handler_Base::has_on_sent() const {
  std::lock_guard<std::mutex> guard(lock_);
  return static_cast<bool>(on_sent_);
}

void Handler_Base::set_on_data_if_empty(const Data_Callback& callback) {
  std::lock_guard<std::mutex> guard(lock_);
  if (!on_data_) on_data_ = callback;
}

void Handler_Base::set_on_sent_if_empty(const Sent_Callback& callback) {
  std::lock_guard<std::mutex> guard(lock_);
  if (!on_sent_) on_sent_ = callback;
}

std::any Handler_Base::partner() const {
  std::lock_guard<std::mutex> guard(lock_);
  return partner_;
}

void Handler_Base::set_partner(std::any partner) {
  std::any old;
  {
    std::lock_guard<std::mutex> guard(lock_);
    old = std::exchange(partner_, std::move(partner));
  }
  // `old` is destroyed here, outside the lock: its destructor is the service's.
}

bool Handler_Base::has_partner() const {
  std::lock_guard<std::mutex> guard(lock_);
  return partner_.has_value();
}

size_t Handler_Base::write_queue_size() const {
  std::lock_guard<std::mutex> guard(lock_);
  return write_queue_.size();
}

// --- state -------------------------------------------------------------------

bool Handler_Base::begin_closing() {
  int32_t expected = k_handler_connected;
  return state_.compare_exchange_strong(expected, k_handler_closing, std::memory_order_acq_rel);
}

void Handler_Base::touch() {
  last_active_.store(platform::performance_counter(), std::memory_order_relaxed);
}

int32_t Handler_Base::write_batch() const {
  return kind_ == k_kind_tcp ? k_tcp_write_batch : k_udp_write_batch;
}

// --- reading -----------------------------------------------------------------

int32_t Handler_Base::deliver(size_t bytes) {
  touch();
  read_buffer_.end += bytes;
  *read_buffer_.end = '\0';
  set_flag_bits(k_flag_data_received);

  int32_t result = 0;
  for (;;) {
    const int32_t length = static_cast<int32_t>(read_buffer_.end - read_buffer_.block) - read_pos_;
    if (length <= 0) break;
    // A copy: the callback may close the connection, which clears on_data_
    // while this call is still running.
    const Data_Callback callback = on_data();
    if (!callback) break;
    int32_t consumed = 0;
    try {
      result = callback(shared_self(), peer_address(), read_buffer_.block + read_pos_, length, 0,
                        consumed);
    } catch (...) {
      result = -1;
    }
    // Never past the data, whatever the callback claims.
    if (consumed > 0) read_pos_ += std::min(consumed, length);
    if (result != k_data_more || consumed <= 0) break;
  }
  return result;
}

void Handler_Base::reset_read_buffer() {
  read_buffer_.end = read_buffer_.start;
  read_pos_ = 0;
}

bool Handler_Base::compact_read_buffer() {
  const int32_t length = static_cast<int32_t>(read_buffer_.end - read_buffer_.block) - read_pos_;
  if (read_pos_ > 0) {
    if (length > 0) std::memmove(read_buffer_.block, read_buffer_.block + read_pos_, length);
    read_buffer_.end = read_buffer_.block + length;
    read_pos_ = 0;
  }
  if (read_room() <= 1 && read_buffer_.capacity < k_read_buffer_grow_below) {
    // On failure the buffer is unchanged and the check below closes.
    read_buffer_.grow(read_buffer_.capacity + k_read_buffer_step);
  }
  return read_room() > 1;
}

void Handler_Base::on_read(const Error& error, size_t bytes) {
  if (state() != k_handler_connected) return;
  const int32_t result = error ? 0 : deliver(bytes);

  if (error || result < 0) {
    if (kind_ == k_kind_tcp) {
      teardown(error);
      return;
    }
    // A datagram endpoint serves every peer: one peer's trouble must not
    // close it. Report and carry on.
    if (error) {
      if (const Sent_Callback sent = on_sent()) {
        call_quietly(sent, error, shared_self(), Packet_Ptr(), peer_address());
      }
    }
    if (state() != k_handler_connected) return;
    reset_read_buffer();
    rearm_read();
    return;
  }
  if (result >= k_data_stop) return;
  // The data callback may have closed the connection.
  if (state() != k_handler_connected) return;

  if (kind_ == k_kind_tcp) {
    if (!compact_read_buffer()) {
      // A single message larger than the buffer can grow to.
      teardown(make_error_code(boost::asio::error::no_buffer_space));
      return;
    }
  } else {
    reset_read_buffer();
  }
  rearm_read();
}

void Handler_Base::receive_loop() {
  while (state() == k_handler_connected) {
    Error error;
    const int32_t received = receive_now(read_end(), read_room() - 1, error);
    // The socket was closed under the loop: nothing to report.
    if (error == boost::asio::error::operation_aborted) break;
    if (received > 0 && !error) {
      deliver(static_cast<size_t>(received));
      reset_read_buffer();
    } else if (error && state() == k_handler_connected) {
      if (const Sent_Callback sent = on_sent()) {
        call_quietly(sent, error, shared_self(), Packet_Ptr(), peer_address());
      }
    }
  }
}

// --- writing -----------------------------------------------------------------

bool Handler_Base::take_next_locked(Packet_Ptr& packet, Inet_Addr& address) {
  auto best = write_queue_.end();
  int32_t best_priority = -1;
  for (auto it = write_queue_.begin(); it != write_queue_.end();) {
    const int32_t priority = it->packet ? queue_priority(*it->packet) : -1;
    if (priority == k_priority_first) {
      best = it;
      break;
    }
    if (priority < 0) {
      // Dropped without a word: nobody asked for negative priorities to go out.
      it = write_queue_.erase(it);
      continue;
    }
    if (priority > best_priority) {
      best_priority = priority;
      best = it;
    }
    ++it;
  }
  if (best == write_queue_.end()) return false;
  packet = std::move(best->packet);
  address = best->address;
  write_queue_.erase(best);
  return true;
}

int32_t Handler_Base::encode_locked(const Packet_Ptr& packet) {
  try {
    if (write_buffer_.empty()) {
      const int32_t result = packet->to_mb(write_buffer_, 0);
      if (result < 0) write_buffer_.end = write_buffer_.start;
      return result;
    }
    scratch_.end = scratch_.start;
    int32_t result = packet->to_mb(scratch_, 0);
    if (result >= 0 &&
        !write_buffer_.append(scratch_.start, static_cast<size_t>(scratch_.size()))) {
      result = -1;
    }
    scratch_.end = scratch_.start;
    return result;
  } catch (...) {
    scratch_.end = scratch_.start;
    return -1;
  }
}

void Handler_Base::reset_write_state() {
  std::lock_guard<std::mutex> guard(lock_);
  write_in_flight_ = false;
  write_buffer_.end = write_buffer_.start;
}

void Handler_Base::release_write_buffers_locked() {
  write_buffer_.release();
  scratch_.release();
}

int32_t Handler_Base::send(const Packet_Ptr& packet, const Inet_Addr& address, bool) {
  if (state() != k_handler_connected || !packet) return -1;
  std::unique_lock<std::mutex> guard(lock_);
  if (write_in_flight_) {
    write_queue_.push_back(Queued{packet, address});
    return 0;
  }
  touch();
  const int32_t result = encode_locked(packet);
  const Sent_Callback sent = on_sent_;
  const char* bytes = write_buffer_.start;
  const int32_t length = write_buffer_.size();
  if (length > 0) write_in_flight_ = true;
  guard.unlock();

  if (sent)
    call_quietly(sent, result < 0 ? encode_error() : Error(), shared_self(), packet, address);
  if (length <= 0) return result;
  start_write(bytes, length, packet, address);
  return 0;
}

void Handler_Base::on_write(Packet_Ptr& packet, Inet_Addr& address, const Error& error) {
  if (state() != k_handler_connected) {
    // Torn down while the write was in progress: the memory can go now.
    std::lock_guard<std::mutex> guard(lock_);
    write_in_flight_ = false;
    write_buffer_.end = write_buffer_.start;
    release_write_buffers_locked();
    return;
  }
  if (error && kind_ == k_kind_tcp) {
    {
      std::lock_guard<std::mutex> guard(lock_);
      write_in_flight_ = false;
    }
    teardown(error);
    return;
  }
  touch();

  std::vector<Report> reports;
  const char* bytes = nullptr;
  int32_t length = 0;
  Sent_Callback sent;
  {
    std::lock_guard<std::mutex> guard(lock_);
    write_buffer_.end = write_buffer_.start;
    write_in_flight_ = false;
    const int32_t batch = write_batch();
    int32_t result = 0;
    while (write_buffer_.size() < batch || result <= 0) {
      Packet_Ptr next;
      Inet_Addr to;
      if (!take_next_locked(next, to)) break;
      result = encode_locked(next);
      if (on_sent_) reports.push_back(Report{result < 0 ? encode_error() : error, next, to});
      packet = std::move(next);
      address = to;
    }
    if (!write_buffer_.empty()) {
      write_in_flight_ = true;
      bytes = write_buffer_.start;
      length = write_buffer_.size();
    } else {
      release_write_buffers_locked();
    }
    sent = on_sent_;
  }

  if (sent && !reports.empty()) {
    const Handler_Ptr self = shared_self();
    for (const Report& report : reports) {
      call_quietly(sent, report.error, self, report.packet, report.address);
    }
  }
  if (length > 0) start_write(bytes, length, packet, address);
}

// --- closing -----------------------------------------------------------------

void Handler_Base::teardown(const Error& error) {
  try {
    // Keeps this object alive to the end of the sequence even when `self` is
    // the last reference.
    const Handler_Ptr keep = shared_self();
    if (!begin_closing()) {
      close_socket();
      return;
    }
    if (Connection_Manager* manager_now = manager()) manager_now->unregister_handler(keep, this);

    std::vector<Queued> queued;
    Sent_Callback sent;
    {
      std::lock_guard<std::mutex> guard(lock_);
      on_data_ = nullptr;
      if (on_sent_) {
        sent = std::move(on_sent_);
        on_sent_ = nullptr;
        Packet_Ptr packet;
        Inet_Addr address;
        while (take_next_locked(packet, address)) queued.push_back(Queued{packet, address});
        if (!write_in_flight_) release_write_buffers_locked();
      }
      write_queue_.clear();
    }
    for (const Queued& entry : queued) {
      call_quietly(sent, connection_reset_error(), keep, entry.packet, entry.address);
    }

    Closed_Callback closed;
    {
      std::lock_guard<std::mutex> guard(lock_);
      closed = std::move(on_closed_);
      on_closed_ = nullptr;
    }
    if (closed) call_quietly(closed, error);

    close_socket();
    set_state(k_handler_closed);
    const Handler_Ptr self = take_self();
  } catch (...) {
    // A close never fails its caller.
  }
}

void Handler_Base::abandon() {
  set_state(k_handler_closing);
  std::list<Queued> queue;
  Data_Callback data;
  Sent_Callback sent;
  Closed_Callback closed;
  {
    std::lock_guard<std::mutex> guard(lock_);
    queue.swap(write_queue_);
    data.swap(on_data_);
    sent.swap(on_sent_);
    closed.swap(on_closed_);
  }
  try {
    close_socket();
  } catch (...) {
  }
  set_state(k_handler_closed);
  const Handler_Ptr self = take_self();
}

}  // namespace qz::common::nal
