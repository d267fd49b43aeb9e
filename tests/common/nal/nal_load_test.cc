// 1,000 concurrent connections to one network module shaped like the
// service's (one I/O service, four workers, max_conns 1000): each connects,
// sends a few bytes and closes. Afterwards the registry is empty and every
// handler created has been destroyed. Prints the rate and the peak memory.
#include <gtest/gtest.h>

#if defined(_WIN32)
#include <windows.h>
// After windows.h.
#include <psapi.h>
#else
#include <sys/resource.h>
#endif

#include <atomic>
#include <chrono>
#include <iostream>

#include "common/nal/nal.h"
#include "common/nal/nal_test_support.h"
#include "common/nal/tcp_handler.h"
#include "support/under_wine.h"

namespace qz::common::nal {
namespace {

using Handler_Ptr = Handler_Base::Handler_Ptr;
using test::Counter;
using test::wait_until;

constexpr int k_connections = 1000;

// Client and server ends of every connection live in this process.
bool enough_descriptors() {
#if defined(_WIN32)
  // Sockets are handles, with no per-process limit to raise.
  return true;
#else
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
  const rlim_t needed = 2 * k_connections + 200;
  if (limit.rlim_cur >= needed) return true;
  if (limit.rlim_max < needed) return false;
  limit.rlim_cur = needed;
  return ::setrlimit(RLIMIT_NOFILE, &limit) == 0;
#endif
}

// The most memory the process has held, in KiB.
int64_t peak_memory_kib() {
#if defined(_WIN32)
  PROCESS_MEMORY_COUNTERS counters{};
  if (!::GetProcessMemoryInfo(::GetCurrentProcess(), &counters, sizeof counters)) return 0;
  return static_cast<int64_t>(counters.PeakWorkingSetSize / 1024);
#else
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
#endif
}

TEST(Nal_Load, ThousandConcurrentConnectionsLeaveNothingBehind) {
  if (!enough_descriptors()) GTEST_SKIP() << "needs " << 2 * k_connections + 200 << " descriptors";
  if (test::under_wine()) {
    GTEST_SKIP() << "under Wine some of 1,000 connections opened at once are registered late "
                    "or dropped (4 to 448 of them in tries on 2 cores)";
  }
  const int64_t baseline = Tcp_Handler::live_count();

  test::Running_Pool pool(4, 1);
  Log_Manager log;
  Nal_Config config;
  config.tcp_port = test::Port_Holder().port();
  config.udp_port = 0;
  config.port_retry = 1;
  config.max_conns = k_connections;
  Nal nal;
  nal.config().reset(&config, false);
  nal.log().reset(&log, false);
  nal.mpm().reset(&pool.pool(), false);
  ASSERT_EQ(nal.init(0, 0), 0);

  std::atomic<int64_t> bytes{0};
  Counter registered;
  Counter unregistered;
  Connection_Manager& registry = *nal.registry().get();
  registry.set_default_on_data([&](const Handler_Ptr&, const Inet_Addr&, const char*,
                                   int32_t length, int32_t, int32_t& consumed) {
    consumed = length;
    bytes += length;
    return k_data_more;
  });
  registry.add_register_observer([&](const Handler_Ptr&) { registered.add(); });
  registry.add_unregister_observer([&](const Handler_Ptr&) { unregistered.add(); });
  ASSERT_EQ(nal.start(), 0);
  ASSERT_EQ(nal.acceptor()->state(), k_acceptor_listening);

  const auto started = std::chrono::steady_clock::now();
  std::vector<test::Socket> clients;
  clients.reserve(k_connections);
  for (int i = 0; i < k_connections; ++i) {
    const test::Socket fd = test::connect_to(config.tcp_port);
    ASSERT_TRUE(test::net::valid(fd)) << i;
    clients.push_back(fd);
  }
  // All of them open at once.
  ASSERT_TRUE(registered.wait_for(k_connections));
  EXPECT_EQ(registry.size(), static_cast<size_t>(k_connections))
      << registry.status_text(1) << nal.acceptor()->failed_accepts() << " failed accepts";
  for (const test::Socket fd : clients) ASSERT_TRUE(test::send_all(fd, "hello"));
  ASSERT_TRUE(wait_until([&] { return bytes.load() == 5 * k_connections; }))
      << bytes.load() << " bytes, " << unregistered.get() << " gone";
  for (const test::Socket fd : clients) test::net::close(fd);
  ASSERT_TRUE(unregistered.wait_for(k_connections));
  const auto finished = std::chrono::steady_clock::now();

  EXPECT_EQ(registry.size(), 0u);
  // The one left waits in the acceptor for the next connection.
  EXPECT_TRUE(wait_until([&] { return Tcp_Handler::live_count() == baseline + 1; }));
  const Connection_Manager::Counters c = registry.counters();
  EXPECT_EQ(c.registered, static_cast<uint64_t>(k_connections));
  EXPECT_EQ(c.unregistered, static_cast<uint64_t>(k_connections));
  EXPECT_EQ(c.refused, 0u);
  EXPECT_EQ(c.destroyed_without_packet, 0u);

  ASSERT_EQ(nal.stop_network(), 0);
  EXPECT_TRUE(wait_until([&] { return Tcp_Handler::live_count() == baseline; }));
  ASSERT_EQ(nal.fini(), 0);

  const double seconds = std::chrono::duration<double>(finished - started).count();
  const int64_t peak_kib = peak_memory_kib();
  const double per_second = k_connections / seconds;
  std::cout << "load: " << k_connections << " connections in " << seconds * 1000.0 << " ms, "
            << static_cast<int64_t>(per_second) << " connections/s, peak RSS " << peak_kib / 1024.0
            << " MiB\n";
  ::testing::Test::RecordProperty("connections_per_second", static_cast<int>(per_second));
  ::testing::Test::RecordProperty("peak_rss_kib", static_cast<int>(peak_kib));
}

}  // namespace
}  // namespace qz::common::nal
