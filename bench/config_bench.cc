// The host's configuration round trip (put, then get) and the packed form of
// a configuration file.
#include <benchmark/benchmark.h>

#include <string>

#include "common/memory_block.h"
#include "common/zip_archive.h"
#include "svc/tov/config.h"

namespace {

using qz::common::Memory_Block;
using qz::common::Scoped_Memory_Block;

// The parameter document loaded by put_config. zip_round_trip repeats whole copies of it until the
// text reaches the byte argument, so the packed text can exceed the argument by up to one copy.
const std::string k_put =
    "<cf><param name='local-tcp-port' value='8910'/><param name='local-max-conns' value='500'/>"
    "<param name='tov-debug-level' value='3'/><param name='sdl-pac-format' "
    "value='.flv|.mp4|myp=1'/><param name='acc-method' value='7'/>"
    "<param name='acc-notify' value='60'/></cf>";

void put_config(benchmark::State& state) {
  qz::svc::tov::Config config;
  std::string text = k_put;
  // The block is made from text's pointer and size, and text stays alive for the whole loop.
  Memory_Block data = qz::common::borrowed_block(text.data(), text.size());
  for (auto _ : state) benchmark::DoNotOptimize(config.load_buffer(&data, 1, 0));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(put_config);

void get_config(benchmark::State& state) {
  qz::svc::tov::Config config;
  for (auto _ : state) {
    Scoped_Memory_Block out;
    // A fresh output block is made on each pass, so every save starts from an empty block and the
    // block's teardown falls inside the timed loop.
    benchmark::DoNotOptimize(config.save_buffer(out.get(), 1, 8, std::string()));
  }
}
BENCHMARK(get_config);

void zip_round_trip(benchmark::State& state) {
  std::string text;
  while (text.size() < static_cast<size_t>(state.range(0))) text += k_put;
  qz::common::Zip_Pack_Options pack;
  pack.password = "pw";
  qz::common::Zip_Unpack_Options unpack;
  unpack.password = "pw";
  for (auto _ : state) {
    std::string archive;
    std::string back;
    // Both packing and unpacking are timed, and archive and back are new strings on each pass, so
    // their growth is counted too.
    qz::common::zip_pack(text.data(), text.size(), pack, &archive);
    benchmark::DoNotOptimize(
        qz::common::zip_unpack_first(archive.data(), archive.size(), unpack, &back));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
// A small text of about one copy, and a 64 KiB one.
BENCHMARK(zip_round_trip)->Arg(300)->Arg(64 * 1024);

}  // namespace

BENCHMARK_MAIN();
