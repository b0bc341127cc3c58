// Methods 8 and 9: decode the common mixed input the way the block pump
// does (32 KiB input blocks, at most 4096 bytes of room per call, a 32 KiB
// output buffer flushed when 500 bytes of room or fewer are left). Reports
// the output rate.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "bench_data.h"
#include "decoders/lzw.h"
#include "encoders/lzw_encoder.h"
#include "support/decode_harness.h"

namespace {

constexpr std::size_t kBlock = 32768;
constexpr std::size_t kOutputBuffer = 32768;

const std::vector<std::uint8_t>& Input() {
  static const std::vector<std::uint8_t> data = tavo::bench::MixedData();
  return data;
}

// Decodes `stream` once; gives the number of bytes produced.
std::size_t Pump(const std::vector<std::uint8_t>& stream, tavo::LzwState& state, unsigned widthLimit, bool runLength,
                 std::vector<std::uint8_t>& out) {
  tavo::LzwInit(state, static_cast<std::uint16_t>(widthLimit), runLength ? 1 : 0);
  std::size_t readPos = 0, fill = 0, total = 0;
  bool finished = false;
  while (!finished) {
    const std::size_t n = std::min(kBlock, stream.size() - readPos);
    const std::uint8_t* block = stream.data() + readPos;
    readPos += n;
    const bool last = n == 0 || readPos == stream.size();
    std::size_t offset = 0;
    do {
      std::size_t room = kOutputBuffer - fill;
      if (room <= 500) {
        fill = 0;  // the pump writes the buffer out here
        room = kOutputBuffer;
      }
      room = std::min(room, tavo::kMaxRoom);
      tavo::DecoderCall call{{block + offset, n - offset}, {out.data() + fill, room}, last};
      finished = tavo::LzwDecode(call, state) == tavo::DecodeResult::StreamEnded;
      fill += call.written;
      total += call.written;
      offset += call.consumed;
    } while (!finished && offset < n);
  }
  return total;
}

void DecodeLzw(benchmark::State& st, unsigned widthLimit, bool runLength) {
  const std::vector<std::uint8_t> stream = tavo::encode::EncodeLzw(Input(), widthLimit, runLength);
  tavo::testing::TestWorkArea area;
  tavo::LzwState& state = area.as<tavo::LzwState>();
  std::vector<std::uint8_t> out(kOutputBuffer);
  for (auto _ : st) {
    const std::size_t produced = Pump(stream, state, widthLimit, runLength, out);
    if (produced != Input().size()) {
      st.SkipWithError("wrong output size");
      return;
    }
    benchmark::DoNotOptimize(out.data());
  }
  st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations() * Input().size()));
  st.counters["ratio"] = static_cast<double>(stream.size()) / static_cast<double>(Input().size());
}

void BM_Method9(benchmark::State& st) { DecodeLzw(st, 13, false); }
void BM_Method8(benchmark::State& st) { DecodeLzw(st, 13, true); }
void BM_Method8Width10(benchmark::State& st) { DecodeLzw(st, 10, true); }

BENCHMARK(BM_Method9)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Method8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Method8Width10)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
