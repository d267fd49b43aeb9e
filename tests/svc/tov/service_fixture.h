// A running service for end-to-end tests: a Tov of its own (own shared block
// name, own settings file, free ports), a recording host, and plain client
// sockets on 127.0.0.1.
#pragma once

#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/memory_block.h"
#include "common/platform/shared_memory.h"
#include "support/loopback_socket.h"
#include "svc/tov/config.h"
#include "svc/tov/tov.h"

namespace qz::test {

// What the service asked of the host, and how the host answers.
struct Host_Call {
  std::string name;
  std::string text;  // arg as text, for messages that carry text
  intptr_t handle;
};

class Recording_Host {
 public:
  static Recording_Host& get() {
    static Recording_Host host;
    return host;
  }

  // The module-to-host function. Answers like tov-host: "echo" copies its
  // context, "service-find.xml" wraps the payload, URL requests are refused
  // (-1) unless `url_result` says otherwise (with `url_reply` as the reply),
  // box files exist when `file_exist_result` is above 0, "remember" keeps the
  // handle.
  static int32_t ZEF_CALL callback(const char* name, void* data, void* out, intptr_t arg,
                                   intptr_t handle) {
    Recording_Host& host = get();
    const std::string message = name != nullptr ? name : "";
    auto* reply = static_cast<common::Memory_Block*>(out);
    int32_t result = 1;
    std::string text;
    const bool text_arg = message != "service-find.xml" && message != "service-name.hci.message" &&
                          message != "service-name.mediaserver.url-request" &&
                          message != "service-name.broadcast.connection-close";
    if (text_arg && arg != 0) text = reinterpret_cast<const char*>(arg);
    if (message == "echo") {
      reply->append(text.data(), text.size());
      result = 0;
    } else if (message == "service-find.xml") {
      const auto* payload = static_cast<const common::Memory_Block*>(data);
      const std::string wrapped =
          "<found>" + std::string(payload->start, payload->end) + "</found>";
      reply->append(wrapped.data(), wrapped.size());
      result = 0;
    } else if (message == "service-name.mediaserver.url-request") {
      reply->append(host.url_reply.data(), host.url_reply.size());
      result = host.url_result;
    } else if (message == "service-name.box.file-exist") {
      result = host.file_exist_result;
    }
    {
      std::lock_guard<std::mutex> lock(host.mutex_);
      host.calls_.push_back({message, text, handle});
    }
    host.changed_.notify_all();
    return result;
  }

  // Waits for a call of that name; false at the deadline.
  bool wait_for(const std::string& name, Host_Call* call = nullptr,
                std::chrono::seconds deadline = std::chrono::seconds(20)) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, deadline, [&] {
      for (const Host_Call& c : calls_) {
        if (c.name == name) {
          if (call != nullptr) *call = c;
          return true;
        }
      }
      return false;
    });
  }

  // Waits until `n` calls of that name have come; false at the deadline.
  bool wait_count(const std::string& name, size_t n,
                  std::chrono::seconds deadline = std::chrono::seconds(20)) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, deadline, [&] {
      size_t seen = 0;
      for (const Host_Call& c : calls_) seen += c.name == name;
      return seen >= n;
    });
  }

  size_t count(const std::string& name) {
    std::lock_guard<std::mutex> lock(mutex_);
    size_t n = 0;
    for (const Host_Call& c : calls_) n += c.name == name;
    return n;
  }

  int32_t url_result = -1;
  std::string url_reply;  // what a URL request puts into the reply buffer
  int32_t file_exist_result = 0;

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Host_Call> calls_;
};

using net::free_port;

// A client connection with reads that wait on the socket, never on time.
class Client {
 public:
  // With `from`, the client binds to that local address first; with
  // `window`, its receive buffer is that small.
  explicit Client(uint16_t port, int type = SOCK_STREAM, const char* from = nullptr,
                  int window = 0) {
    net::Connect_Options options;
    options.type = type;
    options.from = from;
    options.receive_window = window;
    socket_ = net::connect_to(port, options);
  }
  ~Client() { close(); }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  bool connected() const { return net::valid(socket_); }
  void close() {
    net::close(socket_);
    socket_ = net::k_no_socket;
  }
  bool send(const std::string& bytes) { return net::send_all(socket_, bytes); }
  // Reads until `n` bytes have come, the peer closed, or the deadline.
  std::string read(size_t n, std::chrono::seconds deadline = std::chrono::seconds(20)) {
    std::string got;
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (got.size() < n) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now());
      if (left.count() <= 0 || !net::readable(socket_, left)) break;
      char buffer[4096];
      const long r = net::receive(socket_, buffer, sizeof buffer);
      if (r <= 0) {
        closed_ = true;
        break;
      }
      got.append(buffer, static_cast<size_t>(r));
    }
    return got;
  }
  // Reads one HTTP response: its header block and Content-Length bytes.
  std::string read_response() {
    std::string got = read(1);
    while (got.find("\r\n\r\n") == std::string::npos && !closed_) {
      const std::string more = read(1);
      if (more.empty()) break;
      got += more;
    }
    const size_t end = got.find("\r\n\r\n");
    if (end == std::string::npos) return got;
    size_t length = 0;
    const size_t at = got.find("Content-Length: ");
    if (at != std::string::npos && at < end) length = std::stoul(got.substr(at + 16));
    const size_t want = end + 4 + length;
    if (got.size() < want) got += read(want - got.size());
    return got;
  }
  // True once the service closed the connection.
  bool wait_closed() {
    if (!closed_) read(static_cast<size_t>(-1) >> 1);
    return closed_;
  }

 private:
  net::Socket socket_ = net::k_no_socket;
  bool closed_ = false;
};

class Service_Test : public ::testing::Test {
 protected:
  void SetUp() override {
    svc::tov::Peer_Block::Options options;
    options.name = "tov-service-test-" + std::to_string(getpid());
    options.settings_file = "/nonexistent/settings.reg";
    block_name_ = options.name;
    tov_ = std::make_unique<svc::tov::Tov>(options);
    tov_->set_host_callback(&Recording_Host::callback);
    ASSERT_EQ(tov_->init(0, 0), 0);
    tcp_port_ = free_port(SOCK_STREAM);
    udp_port_ = free_port(SOCK_DGRAM);
    common::nal::Nal_Config& nal = svc::tov::Config::instance()->nal_config();
    nal.tcp_port = tcp_port_;
    nal.udp_port = udp_port_;
    nal.tcp_host = listen_host();
    nal.udp_host = listen_host();
    ASSERT_EQ(tov_->start(), 0);
    // A retry may have moved the listener: the record holds where it is.
    tcp_port_ = nal.tcp_port;
  }

  void TearDown() override {
    tov_->stop(0);
    tov_->fini();
    tov_.reset();
    common::platform::Shared_Memory::remove(block_name_);
  }

  Recording_Host& host() { return Recording_Host::get(); }
  // Where the service listens; tests of peers from elsewhere want all
  // interfaces.
  virtual std::string listen_host() const { return "127.0.0.1"; }

  std::unique_ptr<svc::tov::Tov> tov_;
  std::string block_name_;
  uint16_t tcp_port_ = 0;
  uint16_t udp_port_ = 0;
};

}  // namespace qz::test
