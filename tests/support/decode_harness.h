// Drives a decoder the way the block pump does, with chosen block and room
// sizes, so that resumability is a one-line test for every stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "decoders/decoder_call.h"
#include "decoders/lent_memory.h"

namespace tavo::testing {

struct DecodeOutcome {
  std::vector<std::uint8_t> output;
  bool ended = false;        // the decoder returned StreamEnded
  bool refused = false;      // the decoder refused the stream's header
  std::size_t calls = 0;
  std::size_t consumedTotal = 0;  // bytes reported consumed over all calls
  bool contractBroken = false;    // a count out of range, or a stall
  bool operator==(const DecodeOutcome& other) const {
    return output == other.output && ended == other.ended && refused == other.refused;
  }
};

// Gives the size of the next block (for input) or the next room (for output);
// called with the index of the block or call.
using SizeSource = std::function<std::size_t(std::size_t index)>;

// One decoder of any method, set up and called through a type-erased pair.
struct DecoderUnderTest {
  std::function<void()> init;
  std::function<DecodeResult(DecoderCall&)> decode;
};

// Feeds `stream` in blocks whose sizes come from `blockSize` and calls the
// decoder with rooms from `roomSize`, honouring every guarantee of the pump:
// unconsumed bytes are presented again at the front, a new block comes only
// when the current one is used up, lastInput is set on the block that
// reaches the end and on every empty block after it. Stops at StreamEnded,
// at `maxOutput` bytes of output, or after `maxCalls` calls.
DecodeOutcome DecodeInSteps(const DecoderUnderTest& decoder, std::span<const std::uint8_t> stream,
                            const SizeSource& blockSize, const SizeSource& roomSize,
                            std::size_t maxOutput = std::size_t{64} << 20,
                            std::size_t maxCalls = std::size_t{1} << 26);

// Everything in one call with `room` bytes of room (default: plenty).
DecodeOutcome DecodeWhole(const DecoderUnderTest& decoder, std::span<const std::uint8_t> stream,
                          std::size_t room = std::size_t{1} << 26);

inline SizeSource Fixed(std::size_t n) {
  return [n](std::size_t) { return n; };
}

// Sizes drawn from [low, high] by a small deterministic generator.
SizeSource Random(std::uint32_t seed, std::size_t low, std::size_t high);

// A work area as the run driver allocates it: aligned, never zeroed on
// purpose (filled with a pattern so that reads of unset fields show up);
// beside it the memory a host lends the decoders, filled likewise.
struct TestWorkArea {
  TestWorkArea();
  ~TestWorkArea();
  TestWorkArea(const TestWorkArea&) = delete;
  TestWorkArea& operator=(const TestWorkArea&) = delete;
  std::span<std::uint8_t> bytes() { return {data, kWorkAreaSize}; }
  template <class State>
  State& as() {
    return StateIn<State>(bytes());
  }
  LzwWindow& window() { return LzwWindowIn({lent, kLentMemorySize}); }
  std::uint8_t* data;
  std::uint8_t* lent;
};

// The method-10 and method-11 decoders on the state block in `area`.
DecoderUnderTest LzwReuseDecoder(TestWorkArea& area);
DecoderUnderTest LzHuffmanDecoder(TestWorkArea& area);
// The method-4 decoder on the state block in `area`, its output stopped at
// `limit` (the header's expanded size).
DecoderUnderTest SqueezeDecoder(TestWorkArea& area, std::uint32_t limit);

}  // namespace tavo::testing
