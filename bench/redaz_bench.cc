// Decoding data packets next to the bare digests they are checked with, and
// encoding and decoding tree messages of 1,000 nodes.
//
// The data packets' check reads the input once and the packet keeps one
// copy of it: their speed should stay close to the bare digest's.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <random>
#include <string>

#include "common/memory_block.h"
#include "proto/redaz/redaz_etag_packet.h"
#include "proto/redaz/redaz_file_data_packet.h"

namespace {

using qz::common::Etag;
using qz::common::Scoped_Memory_Block;
using qz::proto::redaz::Redaz_Etag_Packet;
using qz::proto::redaz::Redaz_File_Data_Packet;

// 1 MiB, shared by the bare digests and the decode benchmark so their bytes per second compare
// directly.
constexpr size_t k_chunk = 1u << 20;

// The fixed seed makes every call return the same bytes. Each char keeps only the low bits of a
// 32-bit draw.
std::string random_bytes(size_t n) {
  std::mt19937 random(1);
  std::string bytes(n, '\0');
  for (auto& c : bytes) c = static_cast<char>(random());
  return bytes;
}

void BM_BareMd5(benchmark::State& state) {
  const std::string data = random_bytes(k_chunk);
  unsigned char digest[16];
  unsigned int size = 0;
  for (auto _ : state) {
    // A one-shot MD5 over the whole chunk. size receives the digest length, 16.
    EVP_Digest(data.data(), data.size(), digest, &size, EVP_md5(), nullptr);
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * k_chunk));
}
BENCHMARK(BM_BareMd5);

void BM_BareCrc32(benchmark::State& state) {
  const std::string data = random_bytes(k_chunk);
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        crc32_z(0xABCDEF12, reinterpret_cast<const Bytef*>(data.data()), data.size()));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * k_chunk));
}
BENCHMARK(BM_BareCrc32);

// Arg: the check method (4: MD5 over header and data, 2: CRC-32 of the data).
void BM_FileDataDecode(benchmark::State& state) {
  const std::string data = random_bytes(k_chunk);
  Redaz_File_Data_Packet built;
  const char id[20] = {};
  // Built once with the check method taken from the argument. The loop then decodes the same
  // encoded bytes again and again.
  built.data(id, 0, data.data(), static_cast<uint32_t>(data.size()),
             static_cast<int32_t>(state.range(0)));
  const std::string bytes(built.bytes());
  for (auto _ : state) {
    Redaz_File_Data_Packet packet;
    if (packet.from_mb(bytes.data(), static_cast<int32_t>(bytes.size()), 0) != 0) {
      state.SkipWithError("rejected");
      break;
    }
    benchmark::DoNotOptimize(packet.bytes().data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * k_chunk));
}
BENCHMARK(BM_FileDataDecode)->Arg(4)->Arg(2);

// A message of 1,000 nodes: 50 lists of 19 fields of every encodable type.
void fill_tree(Redaz_Etag_Packet& packet) {
  // Seed 2 keeps this stream apart from random_bytes. Both are fixed, so every call builds the
  // same tree.
  std::mt19937 random(2);
  packet.set_uint16(1041);
  int made = 1;
  // The root counts as 1 and each list adds 20 nodes. After 49 lists made is 981, and the 50th
  // list stops after 18 fields at exactly 1000.
  for (int list = 0; made < 1000; ++list) {
    Etag* node = packet.add_child(0x0110);
    node->set_null();
    ++made;
    for (int i = 0; i < 19 && made < 1000; ++i, ++made) {
      // Only ten tags are used (i % 10), so tags repeat within a list. The value type is chosen
      // separately by i % 6.
      Etag* field = node->add_child(static_cast<uint16_t>(0x0200 + i % 10));
      switch (i % 6) {
        case 0:
          field->set_uint32(static_cast<uint32_t>(random()));
          break;
        case 1:
          field->set_string("peer-" + std::to_string(random() % 100000));
          break;
        case 2:
          field->set_uint16(static_cast<uint16_t>(random()));
          break;
        case 3:
          field->set_uint64(random());
          break;
        case 4: {
          // random_bytes reseeds on each call, so every blob in the tree is the same.
          const std::string blob = random_bytes(16);
          field->set_blob(blob.data(), blob.size());
          break;
        }
        default:
          field->set_double(static_cast<double>(random() % 10000) / 8);
      }
    }
  }
}

// Arg: the format (3 plain, 4 zipped).
void BM_TreeEncode(benchmark::State& state) {
  Redaz_Etag_Packet packet(static_cast<uint16_t>(state.range(0)));
  fill_tree(packet);
  int64_t bytes = 0;
  for (auto _ : state) {
    // Encoding can leave the packet in another format, which BM_TreeDecode checks for, so the
    // format is set again before every encode.
    packet.set_format(static_cast<uint16_t>(state.range(0)));
    Scoped_Memory_Block out;
    bytes = packet.to_mb(*out, 1);
    benchmark::DoNotOptimize(out->start);
  }
  // The size of the last encoding.
  state.counters["packet_bytes"] = static_cast<double>(bytes);
  // kIsRate divides by elapsed time, turning 1,000 nodes per pass into nodes per second.
  state.counters["nodes/s"] = benchmark::Counter(1000.0 * static_cast<double>(state.iterations()),
                                                 benchmark::Counter::kIsRate);
}
BENCHMARK(BM_TreeEncode)->Arg(3)->Arg(4);

void BM_TreeDecode(benchmark::State& state) {
  Redaz_Etag_Packet source(static_cast<uint16_t>(state.range(0)));
  fill_tree(source);
  Scoped_Memory_Block encoded;
  source.to_mb(*encoded, 1);
  // If encoding changed the format, decoding would measure the wrong format, so the run stops
  // instead.
  if (source.format() != state.range(0)) {
    state.SkipWithError("the tree did not stay in its format");
    return;
  }
  for (auto _ : state) {
    Redaz_Etag_Packet packet;
    if (packet.from_mb(encoded->start, encoded->size(), 0) != 0) {
      state.SkipWithError("rejected");
      break;
    }
    benchmark::DoNotOptimize(packet.child_count());
  }
  state.counters["nodes/s"] = benchmark::Counter(1000.0 * static_cast<double>(state.iterations()),
                                                 benchmark::Counter::kIsRate);
}
BENCHMARK(BM_TreeDecode)->Arg(3)->Arg(4);

}  // namespace

BENCHMARK_MAIN();
