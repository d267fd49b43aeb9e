// Cost of producing one log line: the prefix, the formatting and the
// memory-text output (with its trimming), and of a filtered line.
#include <benchmark/benchmark.h>

#include "common/log_manager.h"

namespace {

using qz::common::Log_Manager;

void BM_WriteToMemory(benchmark::State& state) {
  Log_Manager log;
  log.set_outputs(qz::common::k_log_memory);
  log.set_level_mask(0xFF);
  log.set_decorations(static_cast<uint32_t>(state.range(0)));
  log.init(0, 0);
  int n = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        log.write_log(qz::common::k_log_info, "request %d from %s\n", ++n, "127.0.0.1:8909"));
  }
}
BENCHMARK(BM_WriteToMemory)->Arg(0)->Arg(1)->Arg(3);

void BM_FilteredLine(benchmark::State& state) {
  Log_Manager log;
  log.set_outputs(qz::common::k_log_memory);
  log.set_level_mask(qz::common::k_log_error);
  for (auto _ : state) benchmark::DoNotOptimize(log.write_log(qz::common::k_log_debug, "%d", 1));
}
BENCHMARK(BM_FilteredLine);

}  // namespace

BENCHMARK_MAIN();
