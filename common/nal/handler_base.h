// One connection (Tcp_Handler) or the UDP endpoint (Udp_Handler): a socket, a
// read buffer, a write buffer and a priority-ordered queue of packets waiting
// to be written.
//
// Received bytes go to the data callback; packets given to send are encoded
// and written, and what became of each is told to the send-result callback;
// the closed callback hears about the teardown once.
//
//   open ──> start_read ──> on_read ──> deliver to on_data ──┐
//                ^                                           │ result 0/1
//                └──────────── re-arm (move, grow) <─────────┘
//   send ──> buffer empty? ──yes──> encode, start_write ──> on_write ──┐
//              │ no                       ^                            │
//              └──> write_queue ──────────┴── take next (priority) <───┘
//
// Handlers are always held through std::shared_ptr. A TCP handler holds a
// reference to itself (`self`) from open until teardown, so a connection lives
// while it is connected even if nobody else holds it; the UDP handler belongs
// to its network module and its `self` does not own it.
//
// Threads: completions of one handler run one at a time (a strand per TCP
// connection). The callbacks, the write queue and the write buffer are guarded
// by a lock of the handler, so send, close and the status walk may come from
// any thread; callbacks are always called without that lock held.
//
// Writing never waits for the peer: what the socket takes at once is written
// on the calling thread, the rest waits in the queue, in order, and goes out
// as the socket drains. What waits is bounded (write_bound()): a connection
// whose peer stops reading is closed once the bound would be passed, and a
// datagram that does not fit is dropped; both are counted.
#pragma once

#include <any>
#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include <boost/system/error_code.hpp>

#include "common/memory_block.h"
#include "common/nal/inet_addr.h"
#include "common/nal/nal_constants.h"
#include "common/packet.h"

namespace qz::common::nal {

class Connection_Manager;

class Handler_Base {
 public:
  using Handler_Ptr = std::shared_ptr<Handler_Base>;
  using Packet_Ptr = std::shared_ptr<Packet>;
  using Error = boost::system::error_code;

  // (handler, peer, bytes, length, 0, consumed) -> result. The bytes are
  // followed by a zero byte. The callback adds what it took to `consumed`
  // (preset to 0). Result: 1 took some bytes, offer the rest; 0 wait for more;
  // 2 or more stop reading (the connection stays open); negative error.
  using Data_Callback = std::function<int32_t(const Handler_Ptr&, const Inet_Addr&, const char*,
                                              int32_t, int32_t, int32_t&)>;
  using Closed_Callback = std::function<void(const Error&)>;
  // (error, handler, packet, address). A null packet reports a UDP receive
  // error. The result is ignored.
  using Sent_Callback =
      std::function<int32_t(const Error&, const Handler_Ptr&, const Packet_Ptr&, const Inet_Addr&)>;

  Handler_Base(const Handler_Base&) = delete;
  Handler_Base& operator=(const Handler_Base&) = delete;

  // The virtual operations keep this declaration order.
  virtual Inet_Addr peer_address();
  virtual Inet_Addr local_address();
  virtual ~Handler_Base();
  // Writes raw bytes without waiting: 0 when they were written or queued
  // behind what waits already, -1 otherwise; the base cannot write and
  // returns -1.
  virtual int32_t send_now(const char* bytes, int32_t length, const Inet_Addr& address);
  // Writes the packet now when no write is in progress, else queues it.
  // -1 when not connected (or for a null packet, or when the write bound
  // was passed); otherwise 0, or the encoder's result when the packet
  // encoded to nothing. The base ignores `post`.
  virtual int32_t send(const Packet_Ptr& packet, const Inet_Addr& address, bool post);
  virtual int32_t open();
  virtual int32_t close(bool post, bool abortive);
  // Completion of an asynchronous read of `bytes` bytes into the free space.
  virtual void on_read(const Error& error, size_t bytes);
  // Blocking receive loop; returns once the state leaves connected.
  virtual void receive_loop();
  // Completion of an asynchronous write. `packet` and `address` come in as
  // the last packet written and are reused for the packets taken next.
  virtual void on_write(Packet_Ptr& packet, Inet_Addr& address, const Error& error);
  // The close sequence: unregister, report queued packets with 10054, tell
  // on_closed, close the socket, release self. Never throws.
  virtual void teardown(const Error& error);
  // Blocking read; the base cannot read and returns -1.
  virtual int32_t receive_now(char* buffer, int32_t length, Error& error);
  virtual int32_t start_read(char* buffer, int32_t length) = 0;
  virtual int32_t start_write(const char* bytes, int32_t length, const Packet_Ptr& packet,
                              const Inet_Addr& address) = 0;
  virtual int32_t close_socket();
  virtual Handler_Ptr shared_self();
  // Writes what the socket takes at once, without waiting; the byte count,
  // with `error` set on failure (would-block is no failure). The base takes
  // nothing, so everything goes through start_write.
  virtual size_t write_immediately(const char* bytes, size_t length, Error& error);

  // Closes (gracefully) once everything queued or in progress is written;
  // at once when nothing is. Meanwhile nothing more is read or sent.
  int32_t close_after_write();
  bool closing_after_write() const { return close_after_write_.load(std::memory_order_acquire); }

  // Bytes a connection may hold for its peer beyond the first answer: the
  // write in progress plus the queue. Process-wide; tests shorten it.
  static size_t write_bound();
  static void set_write_bound(size_t bytes);
  // What waits now, and the most that ever waited.
  size_t pending_write_bytes() const;
  size_t peak_pending_write_bytes() const;
  // Sends refused because the bound would have been passed.
  uint64_t write_overflows() const { return write_overflows_.load(std::memory_order_relaxed); }

  // Callbacks. Setting from any thread is safe; the data callback of a
  // connection is normally set before it is opened (or by its registry).
  Data_Callback on_data() const;
  void set_on_data(Data_Callback callback);
  Closed_Callback on_closed() const;
  void set_on_closed(Closed_Callback callback);
  Sent_Callback on_sent() const;
  void set_on_sent(Sent_Callback callback);
  bool has_on_data() const;
  bool has_on_sent() const;
  // Set only when none is set yet, in one step (for the registry's defaults).
  void set_on_data_if_empty(const Data_Callback& callback);
  void set_on_sent_if_empty(const Sent_Callback& callback);

  // The port of local_address(), known from the open on (for an accepted
  // connection, the listener's), without asking the system.
  uint16_t local_port() const { return local_addr_.port; }

  int32_t state() const { return state_.load(std::memory_order_acquire); }
  uint32_t flags() const { return flags_.load(std::memory_order_acquire); }
  void set_flag_bits(uint32_t bits) { flags_.fetch_or(bits, std::memory_order_acq_rel); }
  void clear_flag_bits(uint32_t bits) { flags_.fetch_and(~bits, std::memory_order_acq_rel); }
  int32_t kind() const { return kind_; }

  // The registry that counts and holds this handler; not owned, may be null.
  Connection_Manager* manager() const { return manager_.load(std::memory_order_acquire); }
  void set_manager(Connection_Manager* manager) {
    manager_.store(manager, std::memory_order_release);
  }
  // Clears the manager only if it is `manager`; true when it was.
  bool release_manager(Connection_Manager* manager) {
    return manager_.compare_exchange_strong(manager, nullptr, std::memory_order_acq_rel);
  }

  // Performance-counter value of the last successful read or write.
  int64_t last_active() const { return last_active_.load(std::memory_order_relaxed); }
  // Performance-counter value since which the connection has been waiting
  // for the rest of a message (from its opening until the first); 0 while
  // nothing unconsumed is left.
  int64_t unfinished_since() const { return unfinished_since_.load(std::memory_order_relaxed); }

  // The value the service attaches to the connection; empty when none.
  std::any partner() const;
  void set_partner(std::any partner);
  bool has_partner() const;

  // Entries waiting in the write queue.
  size_t write_queue_size() const;
  int32_t read_buffer_capacity() const { return read_buffer_.capacity; }

 protected:
  Handler_Base(int32_t kind, Connection_Manager* manager, uint32_t flags);

  // Takes only handler states: a module state (Module_State) does not convert.
  void set_state(Handler_State state) { state_.store(state, std::memory_order_release); }
  // Moves connected -> closing once; false when another teardown got there.
  bool begin_closing();
  void touch();
  // The connection starts waiting for its first message.
  void start_waiting();

  // Hands the `bytes` new bytes at the end of the read buffer, then every
  // unconsumed byte, to on_data as long as it keeps taking them. Returns the
  // last result (0 when nobody was called).
  int32_t deliver(size_t bytes);
  // Free space of the read buffer after its data, and where it begins.
  int32_t read_room() const { return read_buffer_.capacity - read_buffer_.size(); }
  char* read_end() { return read_buffer_.end; }
  // UDP: forget whatever is left of the datagram.
  void reset_read_buffer();
  // TCP: move the unconsumed bytes to the front and grow when (almost) full.
  // False when the buffer is full at its largest size.
  bool compact_read_buffer();
  // Starts a read into the free space, keeping one byte for the zero.
  int32_t rearm_read() { return start_read(read_end(), read_room() - 1); }

  // Sends raw bytes in order with everything else written: at once when
  // nothing waits, else queued (first priority). As send_now.
  int32_t send_bytes(const char* bytes, int32_t length, const Inet_Addr& address);

  // Forgets a write that will never complete (its socket was closed and
  // replaced); queued packets stay.
  void reset_write_state();

  // Batch limit of on_write: 8192 bytes for TCP, 1 (one datagram) for UDP.
  int32_t write_batch() const;

  void set_self(Handler_Ptr self);
  Handler_Ptr take_self();

  // Drops what a handler whose I/O service went away without running its
  // operations still holds: callbacks, queue, socket and self. No callback
  // runs.
  void abandon();

  Inet_Addr peer_addr_;
  Inet_Addr local_addr_;

 private:
  // A packet encoded when it was queued (so that the bound counts real
  // bytes), or raw bytes of send_now (no packet).
  struct Queued {
    std::string bytes;
    Packet_Ptr packet;
    Inet_Addr address;
    int32_t encoded = 0;  // to_mb's result
  };
  struct Report {
    Error error;
    Packet_Ptr packet;
    Inet_Addr address;
  };

  // Queues by priority; false (nothing queued) when the bound would be
  // passed. With lock_.
  bool enqueue_locked(Queued&& entry, int32_t priority);
  // The next queued entry by priority; false when none is left. With lock_.
  bool take_next_locked(Queued& entry);
  // After a send refused by the bound: counted, and a TCP connection closed.
  void overflowed();
  // Starts the write of the write buffer: what the socket takes at once, the
  // rest asynchronously. Called without lock_, write_in_flight_ set.
  void write_buffer_out(const char* bytes, int32_t length, Packet_Ptr packet, Inet_Addr address);
  // A write of the write buffer is complete: takes the next batch from the
  // queue into it. True with `bytes`/`length` set when there is one to
  // write; false when all is written (closing if a close waits for that).
  bool finish_write(Packet_Ptr& packet, Inet_Addr& address, const Error& error, const char*& bytes,
                    int32_t& length);
  // Appends the packet's encoding to the write buffer; to_mb's result (-1 for
  // an encoder that throws). With lock_.
  int32_t encode_locked(const Packet_Ptr& packet);
  void release_write_buffers_locked();
  void clear_queue_locked();

  std::atomic<int32_t> state_{k_handler_closed};
  std::atomic<uint32_t> flags_;
  const int32_t kind_;
  std::atomic<Connection_Manager*> manager_;
  std::atomic<int64_t> last_active_{0};
  std::atomic<int64_t> unfinished_since_{0};

  // Read side: touched only by the handler's own read completions (or its
  // receive loop), never by two at once. Data lies in
  // [block + read_pos_, end); the byte at `end` is always 0.
  Memory_Block read_buffer_;
  int32_t read_pos_ = 0;

  // Guards everything below.
  mutable std::mutex lock_;
  Data_Callback on_data_;
  Closed_Callback on_closed_;
  Sent_Callback on_sent_;
  // One FIFO per priority 0..127: taking the best is a look at two masks,
  // whatever the queue holds. Made at the first packet that has to wait: most
  // connections never queue anything.
  // A FIFO of a priority is made when that priority first waits.
  using Queue = std::array<std::unique_ptr<std::deque<Queued>>, 128>;
  std::unique_ptr<Queue> write_queue_;
  uint64_t queue_mask_[2] = {0, 0};
  size_t queued_count_ = 0;
  size_t queued_bytes_ = 0;
  size_t peak_pending_ = 0;
  // Set once a send passed the bound: the connection is going.
  bool overflowed_ = false;
  std::atomic<bool> close_after_write_{false};
  std::atomic<uint64_t> write_overflows_{0};
  // Bytes being written; non-empty exactly while a write is in progress. Its
  // memory stays until the write completes even if the handler is torn down
  // meanwhile, because the socket may still be reading from it.
  Memory_Block write_buffer_;
  bool write_in_flight_ = false;
  // Where the second and later packets of a batch are encoded before being
  // appended (an encoder always writes from the start of the block it gets).
  Memory_Block scratch_;
  std::any partner_;
  Handler_Ptr self_;
};

}  // namespace qz::common::nal
