// Shared pieces of the network tests: a packet with chosen bytes and
// priority, a handler without a socket whose reads and writes the test
// drives by hand, a running pool, plain client sockets, and waiting for
// conditions with a deadline.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/mpm/mpm.h"
#include "common/nal/handler_base.h"
#include "common/packet.h"
#include "support/loopback_socket.h"

namespace qz::test {

using common::Memory_Block;
using common::Packet;
using common::nal::Handler_Base;
using common::nal::Inet_Addr;

// Generous: a deadline is only reached when something is wrong.
constexpr std::chrono::seconds k_deadline{20};

// Polls `condition` until it holds or the deadline passes.
inline bool wait_until(const std::function<bool()>& condition,
                       std::chrono::milliseconds deadline = k_deadline) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// A count that threads raise and a test waits on.
class Counter {
 public:
  void add(int n = 1) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      count_ += n;
    }
    changed_.notify_all();
  }
  int get() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return count_;
  }
  bool wait_for(int at_least, std::chrono::milliseconds deadline = k_deadline) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, deadline, [&] { return count_ >= at_least; });
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  int count_ = 0;
};

// Encodes to its bytes; priority and encoder failure chosen by the test.
class Test_Packet : public Packet {
 public:
  explicit Test_Packet(std::string bytes, int32_t priority = k_default_priority)
      : Packet(common::k_protocol_redaz), bytes_(std::move(bytes)) {
    set_priority(priority);
  }

  // Like the real encoders: writes from the start of the block it is given.
  int32_t to_mb(Memory_Block& out, int32_t keep) override {
    if (keep < 0 || fail_) return -1;
    out.end = out.start;
    if (!out.append(bytes_.data(), bytes_.size())) return -1;
    return out.size();
  }
  int32_t from_mb(const char*, int32_t, uint32_t) override { return -1; }
  int32_t size() override { return static_cast<int32_t>(bytes_.size()); }
  std::string to_string(int32_t) override { return bytes_; }

  void set_fail(bool fail) { fail_ = fail; }
  const std::string& bytes() const { return bytes_; }

 private:
  std::string bytes_;
  bool fail_ = false;
};

// A handler without a socket: start_read and start_write only record what
// they were asked, and the test completes them with feed() and
// complete_write().
class Fake_Handler : public Handler_Base, public std::enable_shared_from_this<Fake_Handler> {
 public:
  struct Write {
    std::string bytes;
    std::shared_ptr<Packet> packet;
    Inet_Addr address;
  };

  Fake_Handler(int32_t kind, common::nal::Connection_Manager* manager, uint32_t flags)
      : Handler_Base(kind, manager, flags) {}

  static std::shared_ptr<Fake_Handler> make(int32_t kind = common::nal::k_kind_tcp,
                                            common::nal::Connection_Manager* manager = nullptr,
                                            uint32_t flags = 0x201) {
    return std::make_shared<Fake_Handler>(kind, manager, flags);
  }

  // What open would do, without a socket: connected, self, first read.
  void connect(const Inet_Addr& peer = Inet_Addr()) {
    peer_addr_ = peer;
    set_state(common::nal::k_handler_connected);
    set_self(shared_from_this());
    touch();
    rearm_read();
    connected_fakes().push_back(shared_from_this());
  }

  // Drops the self-reference of a fake a test left connected, without
  // callbacks or its registry (which may be gone by then).
  void release() { abandon(); }

  static std::vector<std::weak_ptr<Fake_Handler>>& connected_fakes() {
    static std::vector<std::weak_ptr<Fake_Handler>> fakes;
    return fakes;
  }

  int32_t start_read(char* buffer, int32_t length) override {
    read_buffer = buffer;
    read_length = length;
    ++reads_started;
    return 0;
  }
  int32_t start_write(const char* bytes, int32_t length, const std::shared_ptr<Packet>& packet,
                      const Inet_Addr& address) override {
    writes.push_back(Write{std::string(bytes, static_cast<size_t>(length)), packet, address});
    return 0;
  }
  int32_t close_socket() override {
    ++sockets_closed;
    return 0;
  }
  int32_t close(bool, bool) override {
    ++closes;
    return 0;
  }

  // Completes the pending read with these bytes (at most what it asked for).
  void feed(const std::string& bytes) {
    ASSERT_LE(static_cast<int32_t>(bytes.size()), read_length);
    std::memcpy(read_buffer, bytes.data(), bytes.size());
    on_read(Error(), bytes.size());
  }
  // Completes the write in progress.
  void complete_write(const Error& error = Error()) {
    Packet_Ptr packet = writes.back().packet;
    Inet_Addr address = writes.back().address;
    on_write(packet, address, error);
  }

  char* read_buffer = nullptr;
  int32_t read_length = 0;
  int reads_started = 0;
  std::vector<Write> writes;
  int sockets_closed = 0;
  int closes = 0;
};

// Releases, after each test, the fakes it left connected, so that their
// self-references do not show as leaks.
class Fake_Cleanup : public ::testing::EmptyTestEventListener {
 public:
  void OnTestEnd(const ::testing::TestInfo&) override {
    for (const auto& weak : Fake_Handler::connected_fakes()) {
      if (auto fake = weak.lock()) fake->release();
    }
    Fake_Handler::connected_fakes().clear();
  }
};

inline const bool k_fake_cleanup_installed = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new Fake_Cleanup);
  return true;
}();

// A started pool of `threads` workers on one I/O service, stopped and
// finalised (threads joined) when the test ends.
class Running_Pool {
 public:
  explicit Running_Pool(int32_t threads = 2, int32_t max_ios = 1) {
    pool_.configure(threads, threads, max_ios, "nal_test");
    pool_.start();
  }
  ~Running_Pool() {
    pool_.stop(common::k_mpm_join);
    pool_.fini();
  }
  common::Mpm& pool() { return pool_; }
  common::Mpm::Io_Service* io() { return pool_.next_io_service(0); }

 private:
  common::Mpm pool_;
};

// --- plain client sockets on 127.0.0.1 (support/loopback_socket.h) ---------

using net::connect_to;
using net::free_port;
using net::loopback;
using net::Peer_End;
using net::Port_Holder;
using net::recv_bytes;
using net::send_all;
using net::Socket;
using net::tcp_state;
using net::Tcp_State;
using net::Udp_Peer;
using net::wait_peer_end;

inline Inet_Addr loopback_addr(uint16_t port) { return Inet_Addr("127.0.0.1", port); }

}  // namespace qz::test
