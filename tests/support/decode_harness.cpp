/*
 * Runs a decoder through RunPump, with StepIo in place of real input and output. StepIo cuts the
 * stream into blocks, hands out guarded rooms, and checks in Produced what a call reported before
 * keeping its output. DecodeInSteps calls the decoder's init first, so one decoder can be run
 * again with other sizes and the outcomes compared. The factories at the end capture their
 * TestWorkArea by reference, so the area must outlive them.
 */
#include "support/decode_harness.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "decoders/lz_huffman.h"
#include "decoders/lzw_reuse.h"
#include "decoders/squeeze.h"
#include "expand/pump_core.h"

namespace tavo::testing {

namespace {

// The pump's input and output as a test drives them: blocks and rooms of
// chosen sizes, each block a fresh copy (as the pump rereads its buffer) and
// each room followed by guard bytes, with every count checked.
class StepIo {
 public:
  StepIo(const DecoderUnderTest& decoder, std::span<const std::uint8_t> stream, const SizeSource& blockSize,
         const SizeSource& roomSize, std::size_t maxOutput, std::size_t maxCalls, DecodeOutcome& out)
      : decoder_(decoder), stream_(stream), blockSize_(blockSize), roomSize_(roomSize),
        maxOutput_(maxOutput), maxCalls_(maxCalls), out_(out) {}

  bool NextBlock(PumpBlock& next) {
    // A size of 0 is raised to 1, since an empty block would set `last` before the stream's end.
    const std::size_t want = std::max<std::size_t>(blockSize_(blockIndex_++), 1);
    const std::size_t n = std::min(want, stream_.size() - nextBlockStart_);
    block_.assign(stream_.begin() + static_cast<std::ptrdiff_t>(nextBlockStart_),
                  stream_.begin() + static_cast<std::ptrdiff_t>(nextBlockStart_ + n));
    nextBlockStart_ += n;
    next.bytes = block_;
    // A 10-byte stream in blocks of 4 arrives as 4, 4 and 2 bytes with `last` on the third; any
    // further block is empty and also last.
    next.last = n == 0 || nextBlockStart_ == stream_.size();
    return true;
  }

  std::span<std::uint8_t> Room() {
    // The limits are tested between calls, so output can pass maxOutput: at 99 of 100 bytes, a
    // room of 10 may still bring it to 109.
    if (out_.calls >= maxCalls_ || out_.output.size() >= maxOutput_) return {};
    roomNow_ = std::max<std::size_t>(roomSize_(out_.calls), 1);
    room_.assign(roomNow_ + 16, 0xCC);  // guard bytes behind the room
    return {room_.data(), roomNow_};
  }

  DecodeResult Decode(DecoderCall& call) {
    ++out_.calls;
    return decoder_.decode(call);
  }

  bool Copy(std::span<const std::uint8_t>) { return false; }

  bool Produced(const DecoderCall& call, std::span<const std::uint8_t> bytes) {
    // The guard scan catches a decoder that writes past its room yet reports a count within it.
    // These checks come before the insert, so the output of a failing call is not kept.
    if (call.consumed > call.input.size() || call.written > roomNow_ ||
        std::any_of(room_.begin() + static_cast<std::ptrdiff_t>(roomNow_), room_.end(),
                    [](std::uint8_t b) { return b != 0xCC; })) {
      out_.contractBroken = true;
      return false;
    }
    out_.output.insert(out_.output.end(), bytes.begin(), bytes.end());
    out_.consumedTotal += call.consumed;
    // A call that neither consumes nor writes may happen (a match waiting for
    // room); several in a row mean the pump would spin for ever.
    idleCalls_ = (call.consumed != 0 || call.written != 0) ? 0 : idleCalls_ + 1;
    // Three idle calls in a row are tolerated and the fourth ends the run.
    if (idleCalls_ > 3) {
      out_.contractBroken = true;
      return false;
    }
    return true;
  }

 private:
  const DecoderUnderTest& decoder_;
  std::span<const std::uint8_t> stream_;
  const SizeSource& blockSize_;
  const SizeSource& roomSize_;
  std::size_t maxOutput_;
  std::size_t maxCalls_;
  DecodeOutcome& out_;
  std::size_t nextBlockStart_ = 0;
  std::size_t blockIndex_ = 0;
  std::vector<std::uint8_t> block_;
  std::vector<std::uint8_t> room_;
  std::size_t roomNow_ = 0;
  std::size_t idleCalls_ = 0;
};

}  // namespace

DecodeOutcome DecodeInSteps(const DecoderUnderTest& decoder, std::span<const std::uint8_t> stream,
                            const SizeSource& blockSize, const SizeSource& roomSize,
                            std::size_t maxOutput, std::size_t maxCalls) {
  DecodeOutcome out;
  decoder.init();
  StepIo io(decoder, stream, blockSize, roomSize, maxOutput, maxCalls, out);
  const PumpEnd end = RunPump(io, PumpStep::Decode);
  // Both flags stay false when a limit or a broken contract stops the run, so such an outcome
  // differs from a finished one even with equal output.
  out.ended = end == PumpEnd::StreamEnded;
  out.refused = end == PumpEnd::Refused;
  return out;
}

DecodeOutcome DecodeWhole(const DecoderUnderTest& decoder, std::span<const std::uint8_t> stream,
                          std::size_t room) {
  return DecodeInSteps(
      decoder, stream, [&](std::size_t) { return std::max<std::size_t>(stream.size(), 1); },
      Fixed(room));
}

SizeSource Random(std::uint32_t seed, std::size_t low, std::size_t high) {
  return [seed, low, high](std::size_t index) {
    std::uint32_t x = seed ^ static_cast<std::uint32_t>(index * 0x9E3779B9u);
    x ^= x >> 16;
    x *= 0x7feb352du;
    x ^= x >> 15;
    x *= 0x846ca68bu;
    x ^= x >> 16;
    // Needs low <= high. For low 1 and high 4 the remainder is 0 to 3, giving 1 to 4. The size
    // depends only on seed and index, so a run can be repeated exactly.
    return low + x % (high - low + 1);
  };
}

TestWorkArea::TestWorkArea()
    : data(static_cast<std::uint8_t*>(std::aligned_alloc(kWorkAreaAlignment, 40224))),
      lent(static_cast<std::uint8_t*>(std::aligned_alloc(kWorkAreaAlignment, kLentMemorySize))) {
  std::memset(data, 0xA5, 40224);
  std::memset(lent, 0xA5, kLentMemorySize);
}

TestWorkArea::~TestWorkArea() {
  std::free(data);
  std::free(lent);
}

DecoderUnderTest LzwReuseDecoder(TestWorkArea& area) {
  return {[&area] { LzwReuseInit(area.as<LzwReuseState>()); },
          [&area](DecoderCall& call) { return LzwReuseDecode(call, area.as<LzwReuseState>()); }};
}

DecoderUnderTest LzHuffmanDecoder(TestWorkArea& area) {
  return {[&area] { LzHuffmanInit(area.as<LzHuffmanState>()); },
          [&area](DecoderCall& call) { return LzHuffmanDecode(call, area.as<LzHuffmanState>()); }};
}

DecoderUnderTest SqueezeDecoder(TestWorkArea& area, std::uint32_t limit) {
  // The limit is given only at init; the decode call gets just the state, so init must come first.
  return {[&area, limit] { SqueezeInit(area.as<SqueezeState>(), limit); },
          [&area](DecoderCall& call) { return SqueezeDecode(call, area.as<SqueezeState>()); }};
}

}  // namespace tavo::testing
