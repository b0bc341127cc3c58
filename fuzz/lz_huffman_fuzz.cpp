// Decodes arbitrary bytes as a method-11 stream, in steps chosen by the
// input's first bytes and in one piece, and aborts when the decoder breaks
// its call contract, fails to end, or gives different output for the two.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>

#include "decoders/lz_huffman.h"
#include "support/decode_harness.h"

namespace {

constexpr std::size_t kOutputCap = std::size_t{1} << 20;
constexpr std::size_t kMinRoom = 256;  // the decoder needs room above the longest match

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "lz_huffman_fuzz: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  // Byte 0 picks the block sizes (up to 1..256 bytes), byte 1 the rooms
  // (from the minimum up to 4096, or the minimum alone), byte 2 a seed.
  const std::size_t blockHigh = 1 + data[0];
  const std::size_t roomHigh = data[1] == 0 ? kMinRoom : kMinRoom + (data[1] * (4096 - kMinRoom)) / 255;
  const std::uint32_t seed = data[2];
  const std::span<const std::uint8_t> stream(data + 3, size - 3);

  tavo::testing::TestWorkArea area;
  auto& state = area.as<tavo::LzHuffmanState>();
  tavo::testing::DecoderUnderTest decoder{
      [&] { tavo::LzHuffmanInit(state); },
      [&](tavo::DecoderCall& call) {
        const std::size_t presented = call.input.size();
        const std::size_t room = call.output.size();
        const tavo::DecodeResult r = tavo::LzHuffmanDecode(call, state);
        if (r == tavo::DecodeResult::CallAgain) {
          // A call may stop only with the room used up, the input used up,
          // or a match longer than the room left.
          const bool roomFull = room - call.written <= 255;
          if (call.consumed != presented && !roomFull) Fail("stopped with input and room left");
          if (call.lastInput && call.consumed == presented && !roomFull) Fail("did not end on the last input");
        }
        return r;
      }};

  const auto split = tavo::testing::DecodeInSteps(decoder, stream, tavo::testing::Random(seed, 1, blockHigh),
                                                  tavo::testing::Random(seed + 1, kMinRoom, roomHigh), kOutputCap);
  const auto whole = tavo::testing::DecodeInSteps(
      decoder, stream, tavo::testing::Fixed(stream.size() + 1), tavo::testing::Fixed(kOutputCap), kOutputCap);
  if (split.contractBroken || whole.contractBroken) Fail("contract broken");
  const bool splitCapped = split.output.size() >= kOutputCap;
  const bool wholeCapped = whole.output.size() >= kOutputCap;
  if (!splitCapped && !split.ended) Fail("split decode did not end");
  if (!wholeCapped && !whole.ended) Fail("whole decode did not end");
  const std::size_t common = std::min(split.output.size(), whole.output.size());
  if (!std::equal(split.output.begin(), split.output.begin() + static_cast<std::ptrdiff_t>(common),
                  whole.output.begin()))
    Fail("split and whole outputs differ");
  if (!splitCapped && !wholeCapped && split.output.size() != whole.output.size()) Fail("output sizes differ");
  return 0;
}
