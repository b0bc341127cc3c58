#include "support/decode_harness.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace tavo::testing {

DecodeOutcome DecodeInSteps(const DecoderUnderTest& decoder, std::span<const std::uint8_t> stream,
                            const SizeSource& blockSize, const SizeSource& roomSize,
                            std::size_t maxOutput, std::size_t maxCalls) {
  DecodeOutcome out;
  decoder.init();
  std::size_t nextBlockStart = 0;
  std::size_t blockIndex = 0;
  std::vector<std::uint8_t> block;  // a fresh copy per block, as the pump rereads
  std::size_t blockLeftStart = 0;   // offset of the unconsumed part in `block`
  bool lastInput = false;
  bool haveBlock = false;
  std::vector<std::uint8_t> room;
  std::size_t idleCalls = 0;
  while (out.calls < maxCalls && out.output.size() < maxOutput) {
    if (!haveBlock || blockLeftStart == block.size()) {
      std::size_t want = std::max<std::size_t>(blockSize(blockIndex++), 1);
      std::size_t n = std::min(want, stream.size() - nextBlockStart);
      block.assign(stream.begin() + static_cast<std::ptrdiff_t>(nextBlockStart),
                   stream.begin() + static_cast<std::ptrdiff_t>(nextBlockStart + n));
      nextBlockStart += n;
      blockLeftStart = 0;
      lastInput = n == 0 || nextBlockStart == stream.size();
      haveBlock = true;
    }
    std::size_t roomSize_ = std::max<std::size_t>(roomSize(out.calls), 1);
    room.assign(roomSize_ + 16, 0xCC);  // guard bytes behind the room
    DecoderCall call;
    call.input = std::span<const std::uint8_t>(block).subspan(blockLeftStart);
    call.output = std::span<std::uint8_t>(room.data(), roomSize_);
    call.lastInput = lastInput;
    DecodeResult r = decoder.decode(call);
    ++out.calls;
    if (call.consumed > call.input.size() || call.written > roomSize_ ||
        std::any_of(room.begin() + static_cast<std::ptrdiff_t>(roomSize_), room.end(),
                    [](std::uint8_t b) { return b != 0xCC; })) {
      out.contractBroken = true;
      return out;
    }
    out.output.insert(out.output.end(), room.begin(),
                      room.begin() + static_cast<std::ptrdiff_t>(call.written));
    out.consumedTotal += call.consumed;
    blockLeftStart += call.consumed;
    if (r == DecodeResult::StreamEnded) {
      out.ended = true;
      return out;
    }
    // A call that neither consumes nor writes may happen (a match waiting for
    // room); several in a row mean the pump would spin for ever.
    idleCalls = (call.consumed != 0 || call.written != 0) ? 0 : idleCalls + 1;
    if (idleCalls > 3) {
      out.contractBroken = true;
      return out;
    }
  }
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
    return low + x % (high - low + 1);
  };
}

TestWorkArea::TestWorkArea()
    : data(static_cast<std::uint8_t*>(std::aligned_alloc(kWorkAreaAlignment, 40224))) {
  std::memset(data, 0xA5, 40224);
}

TestWorkArea::~TestWorkArea() { std::free(data); }

}  // namespace tavo::testing
