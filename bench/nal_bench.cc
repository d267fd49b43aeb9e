// Speed of the network layer: the write queue with batching (no sockets),
// a request/answer round trip over loopback TCP, and accepting and closing
// connections.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>
#include <string>

#include "common/mpm/mpm.h"
#include "common/nal/connection_manager.h"
#include "common/nal/handler_base.h"
#include "common/nal/tcp_acceptor.h"
#include "common/packet.h"

namespace {

using qz::common::Memory_Block;
using qz::common::Packet;
using namespace qz::common::nal;

// A packet whose encoding is simply its stored bytes, so the write queue can be driven without a
// real protocol. Decoding always fails with -1.
class Bytes_Packet : public Packet {
 public:
  Bytes_Packet(std::string bytes, int32_t priority)
      : Packet(qz::common::k_protocol_redaz), bytes_(std::move(bytes)) {
    set_priority(priority);
  }
  // Resetting end to start makes the block hold only this packet's bytes, whatever it held before.
  int32_t to_mb(Memory_Block& out, int32_t) override {
    out.end = out.start;
    out.append(bytes_.data(), bytes_.size());
    return out.size();
  }
  int32_t from_mb(const char*, int32_t, uint32_t) override { return -1; }
  int32_t size() override { return static_cast<int32_t>(bytes_.size()); }
  std::string to_string(int32_t) override { return bytes_; }

 private:
  std::string bytes_;
};

// Writes complete at once: each start_write is answered by on_write.
class Loop_Handler : public Handler_Base, public std::enable_shared_from_this<Loop_Handler> {
 public:
  Loop_Handler() : Handler_Base(k_kind_tcp, nullptr, 0x201) {}
  // shared_from_this needs the handler to be owned by a shared_ptr already, so connect must come
  // after make_shared, as in BM_WriteQueue.
  void connect() {
    set_state(k_handler_connected);
    set_self(shared_from_this());
  }
  int32_t start_read(char*, int32_t) override { return 0; }
  // Records the write instead of doing any I/O. drain completes it later through on_write.
  int32_t start_write(const char*, int32_t length, const Packet_Ptr& packet,
                      const Inet_Addr& address) override {
    bytes_written += length;
    pending_packet = packet;
    pending_address = address;
    pending = true;
    return 0;
  }
  // on_write may start the next batch, which calls start_write and sets pending again. Clearing
  // the flag before the call keeps the loop going until the queue is empty.
  void drain() {
    while (pending) {
      pending = false;
      on_write(pending_packet, pending_address, Error());
    }
  }
  int64_t bytes_written = 0;
  bool pending = false;
  Packet_Ptr pending_packet;
  Inet_Addr pending_address;
};

// N small packets of mixed priorities queued behind a write, then written in
// 8192-byte batches.
void BM_WriteQueue(benchmark::State& state) {
  // The packets are built once outside the timed loop. Their priorities i % 7 cycle through 0 to
  // 6.
  const int count = static_cast<int>(state.range(0));
  std::vector<std::shared_ptr<Packet>> packets;
  for (int i = 0; i < count; ++i) {
    packets.push_back(std::make_shared<Bytes_Packet>(std::string(200, 'x'), i % 7));
  }
  for (auto _ : state) {
    // A new handler on each pass, so every pass starts from an empty queue. teardown ends each
    // handler before the next pass.
    auto handler = std::make_shared<Loop_Handler>();
    handler->connect();
    for (const auto& packet : packets) handler->send(packet, Inet_Addr(), false);
    handler->drain();
    benchmark::DoNotOptimize(handler->bytes_written);
    handler->teardown(Handler_Base::Error());
  }
  state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_WriteQueue)->Arg(16)->Arg(256)->Arg(4096);

// A listener on 127.0.0.1 fed by a registry on a four-worker pool, as the
// service runs it.
struct Server {
  explicit Server(Handler_Base::Data_Callback on_data) {
    pool.configure(4, 4, 1, "bench");
    pool.start();
    // The registry takes its I/O services from this pool.
    registry.set_get_io_service([this](qz::common::Mpm::Io_Service*& out, int32_t hint) {
      return pool.get_io_service(out, hint);
    });
    registry.set_limits(0, 0);
    registry.set_default_on_data(std::move(on_data));
    acceptor = std::make_unique<Tcp_Acceptor>();
    acceptor->set_factory([this](Handler_Base::Handler_Ptr& out, int32_t passive) {
      return registry.create_handler(out, passive);
    });
    // Port 0 lets the system pick a free port, which is read back into port.
    acceptor->open("127.0.0.1", 0, pool.next_io_service(0));
    port = acceptor->local_address().port;
  }
  // Teardown runs in this order: the acceptor goes first so nothing new is accepted, then open
  // handlers are closed, then the pool's workers are stopped and joined.
  ~Server() {
    acceptor.reset();
    registry.close_all();
    pool.stop(qz::common::k_mpm_join);
    pool.fini();
  }

  qz::common::Mpm pool;
  Connection_Manager registry;
  std::unique_ptr<Tcp_Acceptor> acceptor;
  uint16_t port = 0;
};

int connect_loopback(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // On failure the descriptor is closed and -1 is returned.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  // TCP_NODELAY stops the 64-byte requests from being held back by Nagle's algorithm.
  const int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  return fd;
}

// One 64-byte request answered with send_now from the data callback.
void BM_TcpRoundTrip(benchmark::State& state) {
  // Echoes whatever bytes arrive, consuming all of them, so the client gets back as many bytes as
  // it sent.
  Server server([](const Handler_Base::Handler_Ptr& handler, const Inet_Addr&, const char* bytes,
                   int32_t length, int32_t, int32_t& consumed) {
    consumed = length;
    handler->send_now(bytes, length, Inet_Addr());
    return k_data_more;
  });
  const int fd = connect_loopback(server.port);
  char request[64] = {};
  char answer[64];
  for (auto _ : state) {
    ::send(fd, request, sizeof request, 0);
    size_t got = 0;
    // recv can return fewer bytes than asked for, so reading repeats until all 64 answer bytes
    // have arrived.
    while (got < sizeof answer) {
      const ssize_t n = ::recv(fd, answer + got, sizeof answer - got, 0);
      if (n <= 0) {
        state.SkipWithError("connection lost");
        break;
      }
      got += static_cast<size_t>(n);
    }
  }
  ::close(fd);
}
// Real time is used because most of each pass is spent waiting on the kernel and the server's
// threads, not on CPU time in this thread.
BENCHMARK(BM_TcpRoundTrip)->UseRealTime();

// Connect, one byte, close: accept, open, register, read, teardown,
// unregister, destroy.
void BM_TcpConnectClose(benchmark::State& state) {
  std::atomic<int64_t> delivered{0};
  Server server([&](const Handler_Base::Handler_Ptr&, const Inet_Addr&, const char*, int32_t length,
                    int32_t, int32_t& consumed) {
    consumed = length;
    delivered += length;
    return k_data_more;
  });
  for (auto _ : state) {
    const int fd = connect_loopback(server.port);
    ::send(fd, "x", 1, 0);
    ::close(fd);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TcpConnectClose)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
