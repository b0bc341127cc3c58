// Expands one member the way the block pump drives a decoder: 32 KiB input
// blocks, a 32 KiB output buffer written out (here: dropped, or appended to
// `sink`) once 500 bytes of room or fewer are left, at most 4096 bytes of
// room per call. `decode` makes one call; the decoder is started by the
// caller. Gives the bytes produced.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "decoders/decoder_call.h"

namespace tavo::bench {

inline constexpr std::size_t kPumpBlock = 32 * 1024;
inline constexpr std::size_t kPumpOutput = 32 * 1024;

template <class Decode>
std::size_t PumpOnce(std::span<const std::uint8_t> stream, Decode&& decode,
                     std::vector<std::uint8_t>* sink = nullptr) {
  static std::uint8_t out[kPumpOutput];
  std::size_t read = 0, fill = 0, total = 0;
  for (;;) {
    const std::size_t n = std::min(kPumpBlock, stream.size() - read);
    std::span<const std::uint8_t> block = stream.subspan(read, n);
    read += n;
    const bool last = n == 0 || read == stream.size();
    do {
      std::size_t room = kPumpOutput - fill;
      if (room <= 500) {
        if (sink) sink->insert(sink->end(), out, out + fill);
        benchmark::DoNotOptimize(out[fill - 1]);
        fill = 0;
        room = kPumpOutput;
      }
      room = std::min(room, kMaxRoom);
      DecoderCall call{block, std::span<std::uint8_t>(out + fill, room), last};
      const DecodeResult r = decode(call);
      fill += call.written;
      total += call.written;
      block = block.subspan(call.consumed);
      if (r == DecodeResult::StreamEnded) {
        if (sink) sink->insert(sink->end(), out, out + fill);
        return total;
      }
    } while (!block.empty());
  }
}

}  // namespace tavo::bench
