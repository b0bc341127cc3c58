// Method-10 throughput: the common mixed input, encoded once, decoded the way
// the block pump drives a decoder (32 KiB input blocks, at most 4096 bytes of
// room a call, the output buffer flushed when 500 bytes of room or fewer are
// left). Bytes per second count the decoded output.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <vector>

#include "bench_data.h"
#include "decoders/lzw_reuse.h"
#include "encoders/lzw_reuse_encoder.h"
#include "support/decode_harness.h"

namespace {

constexpr std::size_t kBlock = 32 * 1024;
constexpr std::size_t kOutputBuffer = 32 * 1024;

struct Encoded {
  std::vector<std::uint8_t> data = tavo::bench::MixedData();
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

// Gives the number of bytes expanded, or 0 if the stream did not end.
std::size_t Pump(const std::vector<std::uint8_t>& stream, tavo::LzwReuseState& state, std::uint8_t* out) {
  tavo::LzwReuseInit(state);
  std::size_t read = 0;
  std::size_t fill = 0;
  std::size_t total = 0;
  for (;;) {
    const std::size_t n = std::min(kBlock, stream.size() - read);
    const bool last = read + n == stream.size();
    std::span<const std::uint8_t> block(stream.data() + read, n);
    read += n;
    for (;;) {
      std::size_t room = kOutputBuffer - fill;
      if (room <= 500) {
        benchmark::DoNotOptimize(out[fill - 1]);
        fill = 0;
        room = kOutputBuffer;
      }
      if (room > tavo::kMaxRoom) room = tavo::kMaxRoom;
      tavo::DecoderCall call{block, std::span(out + fill, room), last, 0, 0};
      const tavo::DecodeResult r = tavo::LzwReuseDecode(call, state);
      fill += call.written;
      total += call.written;
      block = block.subspan(call.consumed);
      if (r == tavo::DecodeResult::StreamEnded) return total;
      if (block.empty()) break;
    }
    if (last && read == stream.size() && n == 0) return 0;
  }
}

void BM_LzwReuseDecode(benchmark::State& st) {
  const Encoded& in = Input();
  tavo::testing::TestWorkArea wa;
  std::vector<std::uint8_t> out(kOutputBuffer);
  for (auto _ : st) {
    const std::size_t n = Pump(in.stream, wa.as<tavo::LzwReuseState>(), out.data());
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
