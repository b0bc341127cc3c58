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
#include "decoders/lz_huffman.h"
#include "encoders/lz_huffman_encoder.h"
#include "support/decode_harness.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

const Bytes& Data() {
  static const Bytes data = tavo::bench::MixedData();
  return data;
}

const Bytes& Stream() {
  static const Bytes stream = tavo::encode::EncodeLzHuffman(Data());
  return stream;
}

constexpr std::size_t kBlock = 32 * 1024;
constexpr std::size_t kRoom = 4096;

// One member as the pump expands it. `sink` gets each call's output when
// given (to check the result); the timed runs only fold it into a sum.
std::size_t Expand(const Bytes& stream, tavo::LzHuffmanState& state, Bytes* sink) {
  std::uint8_t room[kRoom];
  std::size_t total = 0;
  std::size_t offset = 0;
  tavo::LzHuffmanInit(state);
  for (;;) {
    const std::size_t blockEnd = std::min(stream.size(), offset + kBlock);
    const bool last = blockEnd == stream.size();
    std::size_t at = offset;
    for (;;) {
      tavo::DecoderCall call;
      call.input = std::span<const std::uint8_t>(stream.data() + at, blockEnd - at);
      call.output = room;
      call.lastInput = last;
      const tavo::DecodeResult r = tavo::LzHuffmanDecode(call, state);
      at += call.consumed;
      total += call.written;
      if (sink) sink->insert(sink->end(), room, room + call.written);
      benchmark::DoNotOptimize(room[0]);
      if (r == tavo::DecodeResult::StreamEnded) return total;
      if (at == blockEnd && !last) break;
    }
    offset = blockEnd;
  }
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
