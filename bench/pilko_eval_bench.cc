// EvaluateExpr on a short expression and on a 10,000-term sum of the kind
// MultiAdd builds, against the plain recursive reference; and on a
// 100,000-term sum, to show that time stays linear in the length.
#include <benchmark/benchmark.h>

#include <string>

#include "pilko/evaluator.h"
#include "pilko/reference_evaluator.h"

namespace {

std::string multi_add_sum(int terms) {
  // Number texts as picked texts give them: whole, decimal, negative.
  static const char* const k_numbers[] = {"12.5", "3", "-0.75", "1024", "7.125", "0.5"};
  std::string s = k_numbers[0];
  for (int k = 1; k < terms; ++k) {
    s += '+';
    s += k_numbers[k % 6];
  }
  return s;
}

const std::string k_short = "1+2*3";
const std::string k_sum = multi_add_sum(10000);

void BM_EvaluateShort(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(qz::pilko::evaluate_expression(k_short));
}

void BM_ReferenceShort(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(qz::pilko::test::reference_evaluate(k_short));
}

void BM_EvaluateSum10000(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(qz::pilko::evaluate_expression(k_sum));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * k_sum.size()));
}

// Ten times the terms: linear input takes ten times as long.
const std::string k_sum_100000 = multi_add_sum(100000);

void BM_EvaluateSum100000(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(qz::pilko::evaluate_expression(k_sum_100000));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * k_sum_100000.size()));
}

void BM_ReferenceSum10000(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(qz::pilko::test::reference_evaluate(k_sum));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * k_sum.size()));
}

BENCHMARK(BM_EvaluateShort);
BENCHMARK(BM_ReferenceShort);
BENCHMARK(BM_EvaluateSum10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EvaluateSum100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReferenceSum10000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
