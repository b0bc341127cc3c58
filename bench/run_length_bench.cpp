// Method 3: decode the common mixed input, run-length encoded, the way the
// block pump does (32 KiB input blocks, at most 4096 bytes of room per call,
// a 32 KiB output buffer flushed when 500 bytes of room or fewer are left).
// Reports the output rate.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "bench_data.h"
#include "decoders/run_length.h"
#include "encoders/run_length_encoder.h"

namespace {

constexpr std::size_t kBlock = 32768;
constexpr std::size_t kOutputBuffer = 32768;

void BM_Method3(benchmark::State& st) {
  const std::vector<std::uint8_t> input = tavo::bench::MixedData();
  const std::vector<std::uint8_t> stream = tavo::encode::EncodeRunLength(input);
  std::vector<std::uint8_t> out(kOutputBuffer);
  tavo::RleState state;
  for (auto _ : st) {
    tavo::RleInit(state);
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
        finished = tavo::RleDecode(call, state) == tavo::DecodeResult::StreamEnded;
        fill += call.written;
        total += call.written;
        offset += call.consumed;
      } while (!finished && offset < n);
    }
    if (total != input.size()) {
      st.SkipWithError("wrong output size");
      return;
    }
    benchmark::DoNotOptimize(out.data());
  }
  st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations() * input.size()));
  st.counters["ratio"] = static_cast<double>(stream.size()) / static_cast<double>(input.size());
}

BENCHMARK(BM_Method3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
