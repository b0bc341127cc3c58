// Method-4 throughput: the decoder driven as the block pump drives it (32
// KiB input blocks, 4096 bytes of room per call) over the common mixed
// data, and the encoder over the same data. Figures are bytes of expanded
// data per second.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench_data.h"
#include "bench_pump.h"
#include "decoders/squeeze.h"
#include "encoders/squeeze_encoder.h"
#include "support/decode_harness.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

const Bytes& Data() {
  static const Bytes data = tavo::bench::BenchInput();
  return data;
}

const Bytes& Stream() {
  static const Bytes stream = tavo::encode::EncodeSqueeze(Data());
  return stream;
}

// One member as the pump expands it; `sink` gets the output when given.
std::size_t Expand(const Bytes& stream, tavo::SqueezeState& state, Bytes* sink) {
  tavo::SqueezeInit(state, static_cast<std::uint32_t>(Data().size()));
  return tavo::bench::PumpOnce(
      stream, [&](tavo::DecoderCall& call) { return tavo::SqueezeDecode(call, state); }, sink);
}

void BM_SqueezeDecode(benchmark::State& st) {
  const Bytes& stream = Stream();
  tavo::testing::TestWorkArea area;
  auto& state = area.as<tavo::SqueezeState>();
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
BENCHMARK(BM_SqueezeDecode)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_SqueezeEncode(benchmark::State& st) {
  const Bytes& data = Data();
  for (auto _ : st) benchmark::DoNotOptimize(tavo::encode::EncodeSqueeze(data).size());
  st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations() * data.size()));
}
BENCHMARK(BM_SqueezeEncode)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
