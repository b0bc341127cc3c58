// Methods 8 and 9: decode the common mixed input the way the block pump
// does (32 KiB input blocks, at most 4096 bytes of room per call, a 32 KiB
// output buffer flushed when 500 bytes of room or fewer are left). Reports
// the output rate.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "bench_data.h"
#include "bench_pump.h"
#include "decoders/lzw.h"
#include "encoders/lzw_encoder.h"
#include "support/decode_harness.h"

namespace {

const std::vector<std::uint8_t>& Input() {
  static const std::vector<std::uint8_t> data = tavo::bench::BenchInput();
  return data;
}

// Decodes `stream` once with the decoding loop `loop`; gives the number of
// bytes produced.
std::size_t Pump(const std::vector<std::uint8_t>& stream, tavo::testing::TestWorkArea& area, unsigned widthLimit,
                 bool runLength, tavo::LzwLoop loop) {
  tavo::LzwState& state = area.as<tavo::LzwState>();
  tavo::LzwInit(state, area.window(), static_cast<std::uint16_t>(widthLimit), runLength ? 1 : 0);
  return tavo::bench::PumpOnce(stream, [&](tavo::DecoderCall& call) { return tavo::LzwDecodeWith(call, state, loop); });
}

void DecodeLzw(benchmark::State& st, unsigned widthLimit, bool runLength, tavo::LzwLoop loop = tavo::kLzwLoop) {
  const std::vector<std::uint8_t> stream = tavo::encode::EncodeLzw(Input(), widthLimit, runLength);
  tavo::testing::TestWorkArea area;
  for (auto _ : st) {
    const std::size_t produced = Pump(stream, area, widthLimit, runLength, loop);
    if (produced != Input().size()) {
      st.SkipWithError("wrong output size");
      return;
    }
  }
  st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations() * Input().size()));
  st.counters["ratio"] = static_cast<double>(stream.size()) / static_cast<double>(Input().size());
}

void BM_Method9(benchmark::State& st) { DecodeLzw(st, 13, false); }
void BM_Method8(benchmark::State& st) { DecodeLzw(st, 13, true); }
void BM_Method8Width10(benchmark::State& st) { DecodeLzw(st, 10, true); }
// The loop the WebAssembly build takes, natively.
void BM_Method9ByGroup(benchmark::State& st) { DecodeLzw(st, 13, false, tavo::LzwLoop::ByGroup); }
void BM_Method8ByGroup(benchmark::State& st) { DecodeLzw(st, 13, true, tavo::LzwLoop::ByGroup); }

BENCHMARK(BM_Method9)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Method8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Method8Width10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Method9ByGroup)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Method8ByGroup)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
