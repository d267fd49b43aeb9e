// Reading a drawing of many texts and lines (what opening `pilko calc
// --drawing` costs), and the queries a pick and a selection window make.
#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <string>

#include "pilko/dxf/dxf_document.h"

namespace {

using namespace qz::pilko::dxf;

// `count` texts ("123.45") with a line under each, scattered over a
// 5000-unit square, in AutoCAD 2018 ASCII DXF.
std::string drawing(int count) {
  std::mt19937 random(1);
  std::uniform_real_distribution<double> place(0, 5000);
  std::string out =
      "  0\nSECTION\n  2\nHEADER\n  9\n$ACADVER\n  1\nAC1032\n  0\nENDSEC\n"
      "  0\nSECTION\n  2\nENTITIES\n";
  for (int k = 0; k < count; ++k) {
    const std::string x = std::to_string(place(random));
    const std::string y = std::to_string(place(random));
    out += "  0\nTEXT\n  5\n" + std::to_string(0x100 + 2 * k) + "\n  8\n0\n 10\n" + x + "\n 20\n" +
           y + "\n 30\n0.0\n 40\n2.5\n  1\n" + std::to_string(k % 1000) + ".45\n";
    out += "  0\nLINE\n  5\n" + std::to_string(0x101 + 2 * k) + "\n  8\n0\n 10\n" + x + "\n 20\n" +
           y + "\n 30\n0.0\n 11\n" + std::to_string(place(random)) + "\n 21\n" + y + "\n 31\n0.0\n";
  }
  return out + "  0\nENDSEC\n  0\nEOF\n";
}

void BM_Read(benchmark::State& state) {
  const std::string bytes = drawing(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    benchmark::DoNotOptimize(Dxf_Document::parse(bytes, "bench.dxf"));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_Read)->Arg(1000)->Arg(20000)->Unit(benchmark::kMillisecond);

void BM_Pick(benchmark::State& state) {
  const std::shared_ptr<Dxf_Document> document = Dxf_Document::parse(drawing(20000), "bench.dxf");
  for (auto _ : state) benchmark::DoNotOptimize(document->entity_at({2500, 2500}, 0.5));
}
BENCHMARK(BM_Pick)->Unit(benchmark::kMicrosecond);

void BM_CrossingWindow(benchmark::State& state) {
  const std::shared_ptr<Dxf_Document> document = Dxf_Document::parse(drawing(20000), "bench.dxf");
  for (auto _ : state) {
    benchmark::DoNotOptimize(document->select(Box::of({2000, 2000}, {2100, 2100}), true));
  }
}
BENCHMARK(BM_CrossingWindow)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
