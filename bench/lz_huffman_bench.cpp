// Method-11 throughput: the decoder driven as the block pump drives it
// (32 KiB input blocks, 4096 bytes of room per call) over the common mixed
// data, and the encoder over the same data. Figures are bytes of expanded
// data per second.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench_data.h"
#include "bench_pump.h"
#include "decoders/lz_huffman.h"
#include "encoders/lz_huffman_encoder.h"
#include "support/decode_harness.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

const Bytes& Data() {
  static const Bytes data = tavo::bench::BenchInput();
  return data;
}

const Bytes& Stream() {
  static const Bytes stream = tavo::encode::EncodeLzHuffman(Data());
  return stream;
}

// One member as the pump expands it; `sink` gets the output when given.
std::size_t Expand(const Bytes& stream, tavo::LzHuffmanState& state, Bytes* sink) {
  tavo::LzHuffmanInit(state);
  return tavo::bench::PumpOnce(
      stream, [&](tavo::DecoderCall& call) { return tavo::LzHuffmanDecode(call, state); }, sink);
}

void BM_LzHuffmanDecode(benchmark::State& st) {
  const Bytes& stream = Stream();
  tavo::testing::TestWorkArea area;
  auto& state = area.as<tavo::LzHuffmanState>();
  Bytes check;
  Expand(stream, state, &check);
  if (check != Data()) {
    std::fprintf(stderr, "decoded output differs from the input\n");
    std::abort();
  }
  std::size_t total = 0;
  for (auto _ : st) total += Expand(stream, state, nullptr);
  st.SetBytesProcessed(static_cast<std::int64_t>(total));
  st.counters["ratio"] = static_cast<double>(stream.size()) / static_cast<double>(Data().size());
}
BENCHMARK(BM_LzHuffmanDecode)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_LzHuffmanEncode(benchmark::State& st) {
  const Bytes& data = Data();
  for (auto _ : st) benchmark::DoNotOptimize(tavo::encode::EncodeLzHuffman(data).size());
  st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations() * data.size()));
}
BENCHMARK(BM_LzHuffmanEncode)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
