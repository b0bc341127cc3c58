// Decodes arbitrary bytes as a method-4 stream, in steps chosen by the
// input's first bytes and in one piece, and aborts when the decoder breaks
// its call contract, waits without cause, fails to end, writes past its
// limit, or gives the two decodes different output or different endings.
//
// Input: byte 0 picks the block sizes (up to 1..256 bytes), byte 1 the
// rooms (top bit: from 1 byte instead of the pump's 501, up to 4096), byte 2
// a seed, byte 3 the limit (0xFF: none, else 61 times the byte), then the
// stream.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>

#include "decoders/squeeze.h"
#include "support/decode_harness.h"

namespace {

constexpr std::size_t kOutputCap = std::size_t{1} << 20;

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "squeeze_fuzz: %s\n", what);
  std::abort();
}

struct Decoded {
  tavo::testing::DecodeOutcome outcome;
  tavo::SqueezeEnding ending;
};

Decoded Decode(std::span<const std::uint8_t> stream, std::uint32_t limit, const tavo::testing::SizeSource& blocks,
               const tavo::testing::SizeSource& rooms) {
  tavo::testing::TestWorkArea area;
  tavo::SqueezeState& state = area.as<tavo::SqueezeState>();
  const tavo::testing::DecoderUnderTest decoder{
      [&] { tavo::SqueezeInit(state, limit); },
      [&](tavo::DecoderCall& call) {
        const std::size_t presented = call.input.size();
        const std::size_t room = call.output.size();
        const tavo::DecodeResult r = tavo::SqueezeDecode(call, state);
        // A call may stop only with the room used up or the input used up.
        if (r == tavo::DecodeResult::CallAgain && call.written != room && call.consumed != presented)
          Fail("stopped with input and room left");
        if (r == tavo::DecodeResult::Refused) Fail("refused a stream");
        return r;
      }};
  const tavo::testing::DecodeOutcome outcome =
      tavo::testing::DecodeInSteps(decoder, stream, blocks, rooms, kOutputCap);
  return {outcome, state.ending};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  const std::size_t blockHigh = 1 + data[0];
  const bool tinyRooms = (data[1] & 0x80) != 0;
  const std::size_t roomLow = tinyRooms ? 1 : tavo::kMinRoom;
  const std::size_t roomHigh = roomLow + ((data[1] & 0x7F) * (tavo::kMaxRoom - roomLow)) / 127;
  const std::uint32_t seed = data[2];
  const std::uint32_t limit = data[3] == 0xFF ? tavo::kSqueezeNoLimit : 61u * data[3];
  const std::span<const std::uint8_t> stream(data + 4, size - 4);

  const Decoded split = Decode(stream, limit, tavo::testing::Random(seed, 1, blockHigh),
                               tavo::testing::Random(seed + 1, roomLow, roomHigh));
  const Decoded whole =
      Decode(stream, limit, tavo::testing::Fixed(stream.size() + 1), tavo::testing::Fixed(kOutputCap));
  for (const Decoded* d : {&split, &whole}) {
    if (d->outcome.contractBroken) Fail("contract broken");
    const bool capped = d->outcome.output.size() >= kOutputCap;
    if (!capped && !d->outcome.ended) Fail("did not end");
    if (d->outcome.output.size() > limit) Fail("output past the limit");
    if (d->outcome.ended && d->ending == tavo::SqueezeEnding::NotYet) Fail("ended without a reason");
  }
  const std::size_t common = std::min(split.outcome.output.size(), whole.outcome.output.size());
  if (!std::equal(split.outcome.output.begin(), split.outcome.output.begin() + static_cast<std::ptrdiff_t>(common),
                  whole.outcome.output.begin()))
    Fail("split and whole outputs differ");
  if (split.outcome.ended && whole.outcome.ended) {
    if (split.outcome.output.size() != whole.outcome.output.size()) Fail("output sizes differ");
    if (split.ending != whole.ending) Fail("endings differ");
  }
  return 0;
}
