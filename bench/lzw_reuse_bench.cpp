// Method-10 throughput: the common mixed input, encoded once, decoded the way
// the block pump drives a decoder (32 KiB input blocks, at most 4096 bytes of
// room a call, the output buffer flushed when 500 bytes of room or fewer are
// left). Bytes per second count the decoded output.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <vector>

#include "bench_data.h"
#include "bench_pump.h"
#include "decoders/lzw_reuse.h"
#include "encoders/lzw_reuse_encoder.h"
#include "support/decode_harness.h"

namespace {

struct Encoded {
  std::vector<std::uint8_t> data = tavo::bench::BenchInput();
  std::vector<std::uint8_t> stream = tavo::encode::EncodeLzwReuse(data);
};

const Encoded& Input() {
  static const Encoded encoded = [] {
    Encoded e;
    std::fprintf(stderr, "method 10: %zu bytes -> %zu bytes (%.1f%%)\n", e.data.size(), e.stream.size(),
                 100.0 * static_cast<double>(e.stream.size()) / static_cast<double>(e.data.size()));
    return e;
  }();
  return encoded;
}

std::size_t Pump(const std::vector<std::uint8_t>& stream, tavo::LzwReuseState& state) {
  tavo::LzwReuseInit(state);
  return tavo::bench::PumpOnce(stream, [&](tavo::DecoderCall& call) { return tavo::LzwReuseDecode(call, state); });
}

void BM_LzwReuseDecode(benchmark::State& st) {
  const Encoded& in = Input();
  tavo::testing::TestWorkArea wa;
  for (auto _ : st) {
    const std::size_t n = Pump(in.stream, wa.as<tavo::LzwReuseState>());
    if (n != in.data.size()) st.SkipWithError("decoded size differs");
  }
  st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations() * in.data.size()));
}
BENCHMARK(BM_LzwReuseDecode)->Unit(benchmark::kMillisecond);

void BM_LzwReuseEncode(benchmark::State& st) {
  const Encoded& in = Input();
  for (auto _ : st) {
    auto stream = tavo::encode::EncodeLzwReuse(in.data);
    benchmark::DoNotOptimize(stream.data());
  }
  st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations() * in.data.size()));
}
BENCHMARK(BM_LzwReuseEncode)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
