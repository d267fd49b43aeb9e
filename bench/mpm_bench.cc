// Handing out I/O services is on every connection's set-up path: one locked
// index step, also with several threads asking at once.
#include <benchmark/benchmark.h>

#include <boost/asio/post.hpp>
#include <future>

#include "common/mpm/mpm.h"

namespace {

using qz::common::Mpm;

Mpm& shared_pool() {
  static Mpm pool;
  static const bool configured = pool.configure(4, 4, 4, "bench") == 0;
  (void)configured;
  return pool;
}

void BM_NextIoService(benchmark::State& state) {
  Mpm& pool = shared_pool();
  for (auto _ : state) benchmark::DoNotOptimize(pool.next_io_service(0));
}
BENCHMARK(BM_NextIoService)->Threads(1)->Threads(2)->Threads(4);

// A round trip through the pool: post a handler, wait for it to run.
void BM_PostRoundTrip(benchmark::State& state) {
  Mpm pool;
  pool.configure(4, 4, 1, "round-trip");
  pool.start();
  Mpm::Io_Service* io = pool.next_io_service(0);
  for (auto _ : state) {
    std::promise<void> done;
    boost::asio::post(*io, [&done] { done.set_value(); });
    done.get_future().wait();
  }
  pool.stop(qz::common::k_mpm_join);
  pool.fini();
}
BENCHMARK(BM_PostRoundTrip);

}  // namespace

BENCHMARK_MAIN();
