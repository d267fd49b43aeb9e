/*
 * Base of one connection or datagram endpoint: it moves received bytes from the read buffer to the
 * data callback, and moves packets through a byte-bounded priority queue and a single write buffer
 * to the socket. A read completion runs deliver, then compacts or resets the buffer and re-arms
 * the read. A send either starts a write at once or queues a packet that was already encoded. Each
 * write completion (on_write, or write_buffer_out's loop when the socket took everything) calls
 * finish_write, which refills the buffer from the queue. lock_ guards the callbacks, queue and
 * write buffer, and no callback is called while it is held. teardown and abandon both end in the
 * closed state and drop the self-reference.
 */
#include "common/nal/handler_base.h"

#include <algorithm>
#include <cstring>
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
  // Only priorities 0..127 reach a FIFO. For example, 0x105 keeps its low byte 0x05 and becomes 5,
  // while 0x1FF keeps 0xFF, which reads as -1, so enqueue_locked drops that packet.
  return static_cast<int8_t>(static_cast<uint8_t>(packet.priority() & 0xff));
}

// Swallows every exception, so a throwing callback cannot unwind into the I/O completion path or
// the close sequence.
template <typename Callback, typename... Args>
void call_quietly(const Callback& callback, Args&&... args) {
  try {
    callback(std::forward<Args>(args)...);
  } catch (...) {
    // A callback's failure is its own; the connection carries on.
  }
}

}  // namespace

// The write and scratch blocks start empty and get memory at the first encode or append. The read
// buffer is allocated now, with a zero at `end` so the invariant holds from the start. If the
// allocation fails, no zero is written.
Handler_Base::Handler_Base(int32_t kind, Connection_Manager* manager, uint32_t flags)
    : flags_(flags), kind_(kind), manager_(manager) {
  read_buffer_.make_empty();
  write_buffer_.make_empty();
  scratch_.make_empty();
  // The zero goes at `end`, which equals the start of an empty block.
  if (read_buffer_.allocate(k_read_buffer_initial)) *read_buffer_.end = '\0';
}

// The attached value is dropped before the blocks are released.
Handler_Base::~Handler_Base() {
  partner_.reset();
  read_buffer_.release();
  write_buffer_.release();
  scratch_.release();
}

Inet_Addr Handler_Base::peer_address() { return peer_addr_; }

Inet_Addr Handler_Base::local_address() { return local_addr_; }

// The base default refuses this. A subclass that can write overrides it.
int32_t Handler_Base::send_now(const char*, int32_t, const Inet_Addr&) { return -1; }

int32_t Handler_Base::open() { return 0; }

int32_t Handler_Base::close(bool, bool) { return 0; }

int32_t Handler_Base::receive_now(char*, int32_t, Error&) { return -1; }

int32_t Handler_Base::close_socket() { return -1; }

// Returns a copy of the self-reference, so a caller keeps the handler alive even if take_self runs
// meanwhile.
Handler_Base::Handler_Ptr Handler_Base::shared_self() {
  std::lock_guard<std::mutex> guard(lock_);
  return self_;
}

void Handler_Base::set_self(Handler_Ptr self) {
  std::lock_guard<std::mutex> guard(lock_);
  self_ = std::move(self);
}

// Moves the self-reference out and leaves self_ empty. Callers let the result die after the lock
// is released, so the handler may be destroyed in their frame rather than under lock_.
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
  return queued_count_;
}

// Destroys every FIFO together with the packets still in it, and zeroes both masks and the
// counters. Holds lock_ for the caller.
void Handler_Base::clear_queue_locked() {
  write_queue_.reset();
  queue_mask_[0] = queue_mask_[1] = 0;
  queued_count_ = 0;
  queued_bytes_ = 0;
}

// --- state -------------------------------------------------------------------

bool Handler_Base::begin_closing() {
  // The compare-exchange succeeds only from connected, so exactly one caller runs the full
  // teardown sequence. A caller that loses gets false.
  int32_t expected = k_handler_connected;
  return state_.compare_exchange_strong(expected, k_handler_closing, std::memory_order_acq_rel);
}

void Handler_Base::touch() {
  last_active_.store(platform::performance_counter(), std::memory_order_relaxed);
}

void Handler_Base::start_waiting() {
  unfinished_since_.store(platform::performance_counter(), std::memory_order_relaxed);
}

int32_t Handler_Base::write_batch() const {
  return kind_ == k_kind_tcp ? k_tcp_write_batch : k_udp_write_batch;
}

// --- reading -----------------------------------------------------------------

int32_t Handler_Base::deliver(size_t bytes) {
  // Counts as activity even when no callback takes any of the bytes.
  touch();
  read_buffer_.end += bytes;
  *read_buffer_.end = '\0';
  set_flag_bits(k_flag_data_received);

  int32_t result = 0;
  bool took = false;
  int32_t length = 0;
  for (;;) {
    // Unconsumed bytes from earlier reads come first, from read_pos_. For example, a read_pos_ of
    // 40 with 100 bytes in the block offers 60.
    length = static_cast<int32_t>(read_buffer_.end - read_buffer_.block) - read_pos_;
    if (length <= 0) break;
    // A copy: the callback may close the connection, which clears on_data_
    // while this call is still running.
    const Data_Callback callback = on_data();
    // An exchange that ends with the answers waiting to go out: nothing
    // more is read from it.
    if (!callback || closing_after_write()) break;
    int32_t consumed = 0;
    try {
      result = callback(shared_self(), peer_address(), read_buffer_.block + read_pos_, length, 0,
                        consumed);
    } catch (...) {
      result = -1;
    }
    // Never past the data, whatever the callback claims.
    if (consumed > 0) {
      // Clamping keeps read_pos_ inside the data. A callback that claims 80 of 60 bytes advances
      // read_pos_ by 60 only.
      read_pos_ += std::min(consumed, length);
      took = true;
    }
    // The loop offers the remainder again only when the callback asked for more and actually took
    // something. A result of k_data_more with nothing taken would otherwise loop forever.
    if (result != k_data_more || consumed <= 0) {
      length = static_cast<int32_t>(read_buffer_.end - read_buffer_.block) - read_pos_;
      break;
    }
  }
  // The clock of an unfinished message starts with its first bytes; a
  // message completed restarts it for whatever follows.
  if (length <= 0) {
    // Everything was consumed, so nothing is waiting to be completed.
    unfinished_since_.store(0, std::memory_order_relaxed);
  } else if (took || unfinished_since_.load(std::memory_order_relaxed) == 0) {
    // The clock restarts at this read when a message completed here, or when it had not started
    // yet. Otherwise the wait keeps its earlier start.
    unfinished_since_.store(last_active(), std::memory_order_relaxed);
  }
  return result;
}

void Handler_Base::reset_read_buffer() {
  read_buffer_.end = read_buffer_.start;
  read_pos_ = 0;
}

// For example, read_pos_ 100 with 150 bytes in the block moves the last 50 bytes to the front and
// leaves end at block+50.
bool Handler_Base::compact_read_buffer() {
  const int32_t length = static_cast<int32_t>(read_buffer_.end - read_buffer_.block) - read_pos_;
  if (read_pos_ > 0) {
    if (length > 0) std::memmove(read_buffer_.block, read_buffer_.block + read_pos_, length);
    read_buffer_.end = read_buffer_.block + length;
    read_pos_ = 0;
  }
  // A room of 1 means only the terminator byte is left. Growth goes up in k_read_buffer_step
  // increments while the capacity is below k_read_buffer_grow_below.
  if (read_room() <= 1 && read_buffer_.capacity < k_read_buffer_grow_below) {
    // On failure the buffer is unchanged and the check below closes.
    read_buffer_.grow(read_buffer_.capacity + k_read_buffer_step);
  }
  return read_room() > 1;
}

void Handler_Base::on_read(const Error& error, size_t bytes) {
  // A completion that arrives after teardown or close began is ignored, and nothing is re-armed.
  if (state() != k_handler_connected) return;
  // On an error no callback runs. A result of 0 lets the error branch below decide.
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
  // The callback asked to stop reading. No read is re-armed, but the connection stays open.
  if (result >= k_data_stop) return;
  // The data callback may have closed the connection, or ended it once its
  // answers are written.
  if (state() != k_handler_connected || closing_after_write()) return;

  if (kind_ == k_kind_tcp) {
    if (!compact_read_buffer()) {
      // A single message larger than the buffer can grow to.
      teardown(make_error_code(boost::asio::error::no_buffer_space));
      return;
    }
  } else {
    // A datagram is never continued by the next one, so any unconsumed tail is dropped.
    reset_read_buffer();
  }
  rearm_read();
}

void Handler_Base::receive_loop() {
  while (state() == k_handler_connected) {
    Error error;
    // One byte is held back for the terminator that deliver writes.
    const int32_t received = receive_now(read_end(), read_room() - 1, error);
    // The socket was closed under the loop: nothing to report.
    if (error == boost::asio::error::operation_aborted) break;
    if (received > 0 && !error) {
      deliver(static_cast<size_t>(received));
      // Each datagram starts at the front of the buffer.
      reset_read_buffer();
    } else if (error && state() == k_handler_connected) {
      if (const Sent_Callback sent = on_sent()) {
        call_quietly(sent, error, shared_self(), Packet_Ptr(), peer_address());
      }
    }
  }
}

// --- writing -----------------------------------------------------------------

namespace {
// Shared by every handler in the process. Relaxed ordering is enough because each check reads just
// this one value.
std::atomic<size_t> g_write_bound{k_write_bound};
}  // namespace

size_t Handler_Base::write_bound() { return g_write_bound.load(std::memory_order_relaxed); }

void Handler_Base::set_write_bound(size_t bytes) {
  g_write_bound.store(bytes, std::memory_order_relaxed);
}

size_t Handler_Base::pending_write_bytes() const {
  std::lock_guard<std::mutex> guard(lock_);
  return queued_bytes_ + static_cast<size_t>(write_buffer_.size());
}

size_t Handler_Base::peak_pending_write_bytes() const {
  std::lock_guard<std::mutex> guard(lock_);
  return peak_pending_;
}

size_t Handler_Base::write_immediately(const char*, size_t, Error& error) {
  error = Error();
  return 0;
}

bool Handler_Base::enqueue_locked(Queued&& entry, int32_t priority) {
  // Dropped without a word: nobody asked for negative priorities to go out.
  if (priority < 0) return true;
  // Bytes in flight and bytes queued count together. For example, with a bound of 1000, 600 in the
  // write buffer and 300 queued, a 200-byte entry is refused.
  const size_t pending = queued_bytes_ + static_cast<size_t>(write_buffer_.size());
  if (pending + entry.bytes.size() > write_bound()) return false;
  queued_bytes_ += entry.bytes.size();
  peak_pending_ = std::max(peak_pending_, pending + entry.bytes.size());
  // The queue array and each per-priority FIFO are created lazily, at the first use of each.
  if (!write_queue_) write_queue_ = std::make_unique<Queue>();
  auto& fifo = (*write_queue_)[static_cast<size_t>(priority)];
  if (!fifo) fifo = std::make_unique<std::deque<Queued>>();
  fifo->push_back(std::move(entry));
  // Priority 70 sets bit 6 of queue_mask_[1]. Priority 5 sets bit 5 of queue_mask_[0].
  queue_mask_[priority >> 6] |= uint64_t{1} << (priority & 63);
  ++queued_count_;
  return true;
}

bool Handler_Base::take_next_locked(Queued& entry) {
  // The highest priority number goes first, and the upper mask covers 64..127. For example,
  // queue_mask_[1] = 1<<2 has clz 61, which gives 64+63-61 = 66.
  int32_t priority = -1;
  if (queue_mask_[1] != 0) {
    priority = 64 + 63 - __builtin_clzll(queue_mask_[1]);
  } else if (queue_mask_[0] != 0) {
    priority = 63 - __builtin_clzll(queue_mask_[0]);
  }
  if (priority < 0) return false;
  // A set mask bit means this FIFO exists and is non-empty, so front() is valid.
  std::deque<Queued>& fifo = *(*write_queue_)[static_cast<size_t>(priority)];
  entry = std::move(fifo.front());
  fifo.pop_front();
  // The bit is cleared only when the FIFO empties. The FIFO object itself stays for reuse.
  if (fifo.empty()) queue_mask_[priority >> 6] &= ~(uint64_t{1} << (priority & 63));
  --queued_count_;
  queued_bytes_ -= entry.bytes.size();
  return true;
}

int32_t Handler_Base::encode_locked(const Packet_Ptr& packet) {
  try {
    // The first packet is encoded straight into the empty write buffer. A failed encode truncates
    // the buffer back to empty, so nothing partial is written.
    if (write_buffer_.empty()) {
      const int32_t result = packet->to_mb(write_buffer_, 0);
      if (result < 0) write_buffer_.end = write_buffer_.start;
      return result;
    }
    // Later packets go through scratch, and only a successful encode is appended. A failed append
    // turns the result into -1, leaving the write buffer as it was.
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

// The counter rises for both kinds. Only TCP also reports to the manager and closes.
void Handler_Base::overflowed() {
  write_overflows_.fetch_add(1, std::memory_order_relaxed);
  if (kind_ != k_kind_tcp) return;
  if (Connection_Manager* registry = manager()) registry->count_write_overflow();
  // Abortive: what waits will never be read, and the peer must not take a
  // cut stream for a whole one.
  close(false, true);
}

void Handler_Base::write_buffer_out(const char* bytes, int32_t length, Packet_Ptr packet,
                                    Inet_Addr address) {
  // Each pass writes one buffer. The loop ends on an error, on a partial write handed to
  // start_write, or when finish_write finds nothing more to send.
  for (;;) {
    Error error;
    const size_t written = write_immediately(bytes, static_cast<size_t>(length), error);
    // write_in_flight_ is cleared and the buffer emptied before the TCP teardown. A datagram error
    // only ends this write, and the queue waits for the next send.
    if (error) {
      {
        std::lock_guard<std::mutex> guard(lock_);
        write_in_flight_ = false;
        write_buffer_.end = write_buffer_.start;
      }
      if (kind_ == k_kind_tcp) teardown(error);
      return;
    }
    // The remainder is handed to start_write. Its completion arrives in on_write, which continues
    // the chain.
    if (written < static_cast<size_t>(length)) {
      start_write(bytes + written, length - static_cast<int32_t>(written), packet, address);
      return;
    }
    // The common case: the socket took it all, so the write is complete here
    // and whatever was queued meanwhile follows in order, in this loop rather
    // than by recursion.
    if (!finish_write(packet, address, Error(), bytes, length)) return;
  }
}

int32_t Handler_Base::send(const Packet_Ptr& packet, const Inet_Addr& address, bool) {
  if (state() != k_handler_connected || !packet) return -1;
  std::unique_lock<std::mutex> guard(lock_);
  if (overflowed_ || close_after_write_.load(std::memory_order_relaxed)) return -1;
  // While a write is in progress, new packets must not overtake it, so they are queued instead.
  if (write_in_flight_) {
    // The priority as it stands before encoding: data packets mark
    // themselves once their bytes are handed out.
    const int32_t priority = queue_priority(*packet);
    Queued entry{std::string(), packet, address, 0};
    // Encoded in the scratch block, which stays between packets.
    try {
      scratch_.end = scratch_.start;
      // Encoding now means the bound counts real bytes. It also freezes the packet's bytes at the
      // time of the send.
      entry.encoded = packet->to_mb(scratch_, 0);
      if (entry.encoded >= 0 && scratch_.size() > 0) {
        entry.bytes.assign(scratch_.start, static_cast<size_t>(scratch_.size()));
      }
    } catch (...) {
      entry.encoded = -1;
    }
    scratch_.end = scratch_.start;
    // A negative priority also returns 0 here, because enqueue_locked drops such entries and
    // reports success.
    if (enqueue_locked(std::move(entry), priority)) return 0;
    // A datagram endpoint drops this one only: it serves every peer.
    overflowed_ = kind_ == k_kind_tcp;
    guard.unlock();
    overflowed();
    return -1;
  }
  touch();
  const int32_t result = encode_locked(packet);
  // Copied while under the lock, so a concurrent set_on_sent or teardown cannot change it during
  // the call below.
  const Sent_Callback sent = on_sent_;
  const char* bytes = write_buffer_.start;
  const int32_t length = write_buffer_.size();
  // Only a non-empty encoding claims the write. A packet that encodes to nothing leaves the
  // handler free to write the next one.
  if (length > 0) write_in_flight_ = true;
  peak_pending_ = std::max(peak_pending_, static_cast<size_t>(std::max(length, 0)));
  guard.unlock();

  // The send-result callback hears about this packet as soon as it is encoded, before the bytes
  // are written. An encode failure is reported as bad_message.
  if (sent)
    call_quietly(sent, result < 0 ? encode_error() : Error(), shared_self(), packet, address);
  // If encoding produced no bytes, the encoder's result goes back to the caller and no write
  // starts.
  if (length <= 0) return result;
  write_buffer_out(bytes, length, packet, address);
  return 0;
}

int32_t Handler_Base::send_bytes(const char* bytes, int32_t length, const Inet_Addr& address) {
  if (length < 0 || (length > 0 && bytes == nullptr)) return -1;
  if (state() != k_handler_connected) return -1;
  if (length == 0) return 0;
  std::unique_lock<std::mutex> guard(lock_);
  if (overflowed_ || close_after_write_.load(std::memory_order_relaxed)) return -1;
  if (write_in_flight_) {
    // The entry keeps a copy of the bytes, because the caller's buffer may not outlive the queue.
    // Its encoded field is the length, so finish_write appends it like a packet that encoded
    // successfully.
    Queued entry{std::string(bytes, static_cast<size_t>(length)), Packet_Ptr(), address, length};
    // k_priority_first is the queue position that raw bytes always take.
    if (enqueue_locked(std::move(entry), k_priority_first)) return 0;
    overflowed_ = kind_ == k_kind_tcp;
    guard.unlock();
    overflowed();
    return -1;
  }
  touch();
  // The common case first: the socket takes it all, straight from the
  // caller's bytes (no copy). The lock keeps other senders behind it.
  Error error;
  const size_t written = write_immediately(bytes, static_cast<size_t>(length), error);
  if (error) {
    guard.unlock();
    if (kind_ == k_kind_tcp) teardown(error);
    return -1;
  }
  // Only the unwritten tail needs copying. For example, 100 bytes with 70 written copies 30 bytes
  // into the write buffer.
  if (written >= static_cast<size_t>(length)) return 0;
  const int32_t rest = length - static_cast<int32_t>(written);
  write_buffer_.end = write_buffer_.start;
  if (!write_buffer_.append(bytes + written, static_cast<size_t>(rest))) {
    guard.unlock();
    // Part of it went out and the rest never will: the stream is broken.
    if (kind_ == k_kind_tcp) close(false, true);
    return -1;
  }
  // Claimed while still under lock_, so a concurrent send queues behind this write instead of
  // starting its own.
  write_in_flight_ = true;
  const char* start = write_buffer_.start;
  peak_pending_ = std::max(peak_pending_, static_cast<size_t>(rest));
  guard.unlock();
  start_write(start, rest, Packet_Ptr(), address);
  return 0;
}

int32_t Handler_Base::close_after_write() {
  if (state() != k_handler_connected) return 0;
  {
    std::lock_guard<std::mutex> guard(lock_);
    // Set under lock_, so finish_write, which reads the flag under the same lock, either sees it
    // or has not yet released the in-flight claim.
    close_after_write_.store(true, std::memory_order_release);
    // The last write's completion closes.
    if (write_in_flight_) return 0;
  }
  return close(false, false);
}

void Handler_Base::on_write(Packet_Ptr& packet, Inet_Addr& address, const Error& error) {
  // The buffer memory is released only after the completion arrives, because until then the socket
  // may still be reading from it.
  if (state() != k_handler_connected) {
    // Torn down while the write was in progress: the memory can go now.
    std::lock_guard<std::mutex> guard(lock_);
    write_in_flight_ = false;
    write_buffer_.end = write_buffer_.start;
    release_write_buffers_locked();
    return;
  }
  // A datagram write error does not close the endpoint. It flows into finish_write, which passes
  // it to the reports of the packets taken next.
  if (error && kind_ == k_kind_tcp) {
    {
      std::lock_guard<std::mutex> guard(lock_);
      write_in_flight_ = false;
    }
    teardown(error);
    return;
  }
  const char* bytes = nullptr;
  int32_t length = 0;
  if (finish_write(packet, address, error, bytes, length)) {
    write_buffer_out(bytes, length, packet, address);
  }
}

bool Handler_Base::finish_write(Packet_Ptr& packet, Inet_Addr& address, const Error& error,
                                const char*& bytes, int32_t& length) {
  // The same release as in on_write. This covers the synchronous path through write_buffer_out,
  // where teardown may have run during a callback.
  if (state() != k_handler_connected) {
    std::lock_guard<std::mutex> guard(lock_);
    write_in_flight_ = false;
    write_buffer_.end = write_buffer_.start;
    release_write_buffers_locked();
    return false;
  }
  touch();
  std::vector<Report> reports;
  bytes = nullptr;
  length = 0;
  Sent_Callback sent;
  bool close_now = false;
  {
    std::lock_guard<std::mutex> guard(lock_);
    // The completed write is discarded before the next batch is packed into the same block.
    write_buffer_.end = write_buffer_.start;
    write_in_flight_ = false;
    const int32_t batch = write_batch();
    int32_t result = 0;
    // Packing continues until the batch size is reached. An entry whose result was zero or
    // negative never ends the batch, so a failed or empty packet does not stall what follows. With
    // a batch of 1, the first non-empty datagram ends it.
    while (write_buffer_.size() < batch || result <= 0) {
      Queued next;
      if (!take_next_locked(next)) break;
      result = next.encoded;
      if (result >= 0 && !next.bytes.empty() &&
          !write_buffer_.append(next.bytes.data(), next.bytes.size())) {
        result = -1;
      }
      // Each packet is reported when it is moved into the buffer, with bad_message for a failed
      // encode. Raw bytes have no packet and are not reported.
      if (next.packet && on_sent_) {
        reports.push_back(Report{result < 0 ? encode_error() : error, next.packet, next.address});
      }
      // After the loop, packet and address hold the last entry taken, which is what start_write
      // receives for the whole batch.
      packet = std::move(next.packet);
      address = next.address;
    }
    if (!write_buffer_.empty()) {
      write_in_flight_ = true;
      bytes = write_buffer_.start;
      length = write_buffer_.size();
    } else {
      release_write_buffers_locked();
      // With nothing left to write, the buffers are freed, and a pending close_after_write now
      // closes gracefully.
      close_now = close_after_write_.load(std::memory_order_relaxed);
    }
    sent = on_sent_;
  }

  if (sent && !reports.empty()) {
    const Handler_Ptr self = shared_self();
    for (const Report& report : reports) {
      call_quietly(sent, report.error, self, report.packet, report.address);
    }
  }
  if (length > 0) return true;
  if (close_now) close(false, false);
  return false;
}

// --- closing -----------------------------------------------------------------

void Handler_Base::teardown(const Error& error) {
  try {
    // Keeps this object alive to the end of the sequence even when `self` is
    // the last reference.
    const Handler_Ptr keep = shared_self();
    // A teardown that lost the race still closes the socket, so the socket does not stay open
    // while the winner finishes.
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
      // Queued packets are reported only when a send-result callback exists. Without one,
      // clear_queue_locked drops them silently.
      if (on_sent_) {
        sent = std::move(on_sent_);
        on_sent_ = nullptr;
        Queued entry;
        while (take_next_locked(entry)) {
          // Raw bytes have no packet to report.
          if (entry.packet) queued.push_back(std::move(entry));
        }
        // If a write is still in progress, its buffer is kept. on_write releases it once that
        // write completes.
        if (!write_in_flight_) release_write_buffers_locked();
      }
      clear_queue_locked();
    }
    // Reported with connection_reset_error, after the lock is released, because the callback may
    // call back into this handler.
    for (const Queued& entry : queued) {
      call_quietly(sent, connection_reset_error(), keep, entry.packet, entry.address);
    }

    Closed_Callback closed;
    {
      std::lock_guard<std::mutex> guard(lock_);
      closed = std::move(on_closed_);
      on_closed_ = nullptr;
    }
    // The closed callback was moved out of the handler, so it runs at most once even if teardown
    // is entered again.
    if (closed) call_quietly(closed, error);

    close_socket();
    set_state(k_handler_closed);
    // Taking the self-reference into a local means it is dropped at the end of the try block.
    // `keep` holds the object alive until then.
    const Handler_Ptr self = take_self();
  } catch (...) {
    // A close never fails its caller.
  }
}

void Handler_Base::abandon() {
  // There is no compare-exchange: this runs whatever the current state is.
  set_state(k_handler_closing);
  std::unique_ptr<Queue> queue;
  Data_Callback data;
  Sent_Callback sent;
  Closed_Callback closed;
  {
    std::lock_guard<std::mutex> guard(lock_);
    // Everything is swapped out under the lock. The callbacks and queued packets are then
    // destroyed after the lock is released, when the locals go out of scope, without any being
    // called.
    queue.swap(write_queue_);
    queue_mask_[0] = queue_mask_[1] = 0;
    queued_count_ = 0;
    queued_bytes_ = 0;
    data.swap(on_data_);
    sent.swap(on_sent_);
    closed.swap(on_closed_);
  }
  try {
    close_socket();
  } catch (...) {
  }
  set_state(k_handler_closed);
  // Dropping the self-reference here may destroy the handler as the function returns.
  const Handler_Ptr self = take_self();
}

}  // namespace qz::common::nal
