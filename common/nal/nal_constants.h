// Every number of the network layer that peers, the service or the status
// text rely on, in one place.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qz::common::nal {

// Handler states; the status text prints them by name (state_name()).
enum Handler_State : int32_t {
  k_handler_closed = 0,
  k_handler_closing = 1,
  k_handler_connected = 2,
  k_handler_connecting = 3,
  k_handler_connection_failed = 4,
};

// Handler kinds. 3 only has a name: no handler of that kind is created.
enum Handler_Kind : int32_t {
  k_kind_tcp = 1,
  k_kind_udp = 2,
  k_kind_utcp = 3,
};

// Handler flag bits.
//   0x00001  abortive close: linger on with time 0 before closing (peer sees RST)
//   0x00020  UDP: blocking receive loop on a pool thread instead of async reads
//   0x00040  at least one read delivered data
//   0x00100  ACTIVE: created for an outgoing use
//   0x00200  PASSIVE: created for an accepted connection
//   0x10000  set on the UDP handler at construction
constexpr uint32_t k_flag_abortive_close = 0x001;
constexpr uint32_t k_flag_blocking_receive = 0x020;
constexpr uint32_t k_flag_data_received = 0x040;
constexpr uint32_t k_flag_active = 0x100;
constexpr uint32_t k_flag_passive = 0x200;
constexpr uint32_t k_flag_udp = 0x10000;
// Never closed by the sweeps of stalled connections: held locked by the host,
// or an adapter that registered (both are meant to stay open while quiet);
// and one the sweep already closed (its teardown is on its way).
constexpr uint32_t k_flag_host_locked = 0x20000;
constexpr uint32_t k_flag_adapter = 0x40000;
constexpr uint32_t k_flag_kicked = 0x80000;

// Acceptor flag: accept with a blocking loop on a pool thread.
constexpr uint32_t k_acceptor_flag_blocking = 0x20;

// Acceptor states.
enum Acceptor_State : int32_t {
  k_acceptor_closed = 0,
  k_acceptor_closing = 1,
  k_acceptor_listening = 2,
};

// Read buffer: starts at 8192 bytes and (TCP only) grows by 16384 while its
// capacity is below 1 MiB, so the largest is 8192 + 64 * 16384 = 1056768.
// One byte always stays free for the zero written after the data.
constexpr int32_t k_read_buffer_initial = 8192;
constexpr int32_t k_read_buffer_step = 16384;
constexpr int32_t k_read_buffer_grow_below = 0x100000;

// Write batching: TCP fills the write buffer up to at least this many bytes
// per write; UDP writes one datagram (one packet) per write.
constexpr int32_t k_tcp_write_batch = 8192;
constexpr int32_t k_udp_write_batch = 1;

// What one connection may hold for a peer that does not read, beyond the
// first answer: the largest answer of the service is a 20 KiB reply, so 1 MiB
// is dozens of answers (a pipelining client is well served) while a client
// that never reads costs at most this much, not all of memory.
constexpr size_t k_write_bound = 1024 * 1024;

// Results of a data callback. Any negative result ends a TCP connection (a
// datagram endpoint carries on); the protocol module's two tell what failed.
enum Data_Result : int32_t {
  k_data_failed = -2,        // handling the bytes failed (protocol module: a servant failed)
  k_data_unrecognised = -1,  // no decoder recognised the bytes
  k_data_wait = 0,           // wait for more bytes
  k_data_more = 1,           // took some bytes, offer the rest
  k_data_stop = 2,           // 2 or more: stop reading, stay open
};

// UDP socket buffers in each direction.
constexpr int32_t k_udp_socket_buffer = 0x20000;
// Multicast time-to-live after joining a group.
constexpr int k_multicast_ttl = 4;

// The write queue reads the low byte of a packet's priority as signed 8 bits;
// this value is taken at once, negatives are dropped.
constexpr int32_t k_priority_first = 127;

// Sweeps of stalled connections (Nal runs them on a timer): a connection has
// this long to complete a request once it started one (or from its opening),
// so that clients trickling a byte at a time cannot hold every slot; and may
// stay this long without reading or writing anything between requests. Both
// are generous for a program on the same machine.
constexpr int32_t k_header_deadline_ms = 10 * 1000;
constexpr int32_t k_idle_limit_ms = 60 * 1000;
constexpr int32_t k_sweep_interval_ms = 1000;

// Connection_Manager defaults.
constexpr int32_t k_default_max_conns = 10000;
constexpr int32_t k_default_max_alive = 12000;

// Nal: ports tried first when try_web_ports is set, and how many ports past
// the configured one a port retry tries.
constexpr uint16_t k_web_port = 80;
constexpr uint16_t k_web_port_alt = 8080;
constexpr int k_port_retries = 10;

// Name printed for a state or kind; "UNKNOWN" for any other value.
const char* state_name(int32_t state);
const char* kind_name(int32_t kind);

}  // namespace qz::common::nal
