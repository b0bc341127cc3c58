// Expands one member the way the block pump drives a decoder, through the
// same loop: 32 KiB input blocks, a 32 KiB output buffer written out (here:
// dropped, or appended to `sink`) once 500 bytes of room or fewer are left,
// at most 4096 bytes of room per call. `decode` makes one call; the decoder
// is started by the caller. Gives the bytes produced.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <span>
#include <type_traits>
#include <vector>

#include "decoders/decoder_call.h"
#include "expand/pump_core.h"

namespace tavo::bench {

inline constexpr std::size_t kPumpBlock = 32 * 1024;
inline constexpr std::size_t kPumpOutput = 32 * 1024;

template <class DecodeFn>
class BenchIo {
 public:
  BenchIo(std::span<const std::uint8_t> stream, DecodeFn& decode, std::vector<std::uint8_t>* sink)
      : stream_(stream), decode_(decode), sink_(sink) {}

  bool NextBlock(PumpBlock& block) {
    const std::size_t n = std::min(kPumpBlock, stream_.size() - read_);
    block.bytes = stream_.subspan(read_, n);
    read_ += n;
    block.last = n == 0 || read_ == stream_.size();
    return true;
  }

  std::span<std::uint8_t> Room() {
    std::size_t room = kPumpOutput - fill_;
    if (room <= 500) {
      Flush();
      room = kPumpOutput;
    }
    return {out_ + fill_, std::min(room, kMaxRoom)};
  }

  DecodeResult Decode(DecoderCall& call) { return decode_(call); }
  bool Copy(std::span<const std::uint8_t>) { return false; }

  bool Produced(const DecoderCall& call, std::span<const std::uint8_t>) {
    fill_ += call.written;
    total_ += call.written;
    return true;
  }

  void Flush() {
    if (sink_) sink_->insert(sink_->end(), out_, out_ + fill_);
    if (fill_ != 0) benchmark::DoNotOptimize(out_[fill_ - 1]);
    fill_ = 0;
  }

  std::size_t total() const { return total_; }

 private:
  static inline std::uint8_t out_[kPumpOutput];
  std::span<const std::uint8_t> stream_;
  DecodeFn& decode_;
  std::vector<std::uint8_t>* sink_;
  std::size_t read_ = 0, fill_ = 0, total_ = 0;
};

template <class Decode>
std::size_t PumpOnce(std::span<const std::uint8_t> stream, Decode&& decode,
                     std::vector<std::uint8_t>* sink = nullptr) {
  BenchIo<std::remove_reference_t<Decode>> io(stream, decode, sink);
  RunPump(io, PumpStep::Decode);
  io.Flush();
  return io.total();
}

}  // namespace tavo::bench
