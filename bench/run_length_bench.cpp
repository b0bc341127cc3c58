// Method 3: decode the common mixed input, run-length encoded, the way the
// block pump does (32 KiB input blocks, at most 4096 bytes of room per call,
// a 32 KiB output buffer flushed when 500 bytes of room or fewer are left).
// Reports the output rate.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "bench_data.h"
#include "bench_pump.h"
#include "decoders/run_length.h"
#include "encoders/run_length_encoder.h"

namespace {

void BM_Method3(benchmark::State& st) {
  const std::vector<std::uint8_t> input = tavo::bench::BenchInput();
  const std::vector<std::uint8_t> stream = tavo::encode::EncodeRunLength(input);
  tavo::RleState state;
  for (auto _ : st) {
    tavo::RleInit(state);
    const std::size_t total =
        tavo::bench::PumpOnce(stream, [&](tavo::DecoderCall& call) { return tavo::RleDecode(call, state); });
    if (total != input.size()) {
      st.SkipWithError("wrong output size");
      return;
    }
  }
  st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations() * input.size()));
  st.counters["ratio"] = static_cast<double>(stream.size()) / static_cast<double>(input.size());
}

BENCHMARK(BM_Method3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
