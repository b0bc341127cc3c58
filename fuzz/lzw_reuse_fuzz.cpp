// Decodes arbitrary bytes as a method-10 stream, split and with room chosen
// by the first three bytes, and checks the decoder's duties: counts within
// bounds, no stall, the end reached once the input is used up, and the same
// bytes as one unsplit decode.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>

#include "support/decode_harness.h"

namespace {

using tavo::testing::DecodeInSteps;
using tavo::testing::DecodeOutcome;
using tavo::testing::Fixed;
using tavo::testing::LzwReuseDecoder;
using tavo::testing::Random;
using tavo::testing::SizeSource;
using tavo::testing::TestWorkArea;

// Damaged streams can expand enormously; both decodes stop past this much.
constexpr std::size_t kOutputCap = std::size_t{1} << 18;

void Check(bool ok) {
  if (!ok) std::abort();
}

// Both decodes must have come to the end unless the cap stopped them; what
// each wrote up to the cap must agree.
void Compare(const DecodeOutcome& a, const DecodeOutcome& b, std::size_t streamSize) {
  Check(!a.contractBroken && !b.contractBroken);
  const bool aCapped = a.output.size() >= kOutputCap;
  const bool bCapped = b.output.size() >= kOutputCap;
  if (!aCapped) Check(a.ended);
  if (!bCapped) Check(b.ended && b.consumedTotal == streamSize);
  if (!aCapped || !bCapped) {
    Check(a.output == b.output);
    return;
  }
  Check(std::memcmp(a.output.data(), b.output.data(), kOutputCap) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const std::uint8_t blockChoice = data[0];
  const std::uint8_t roomChoice = data[1];
  const std::uint32_t seed = data[0] | (data[1] << 8) | (data[2] << 16);
  const std::span<const std::uint8_t> stream(data + 3, size - 3);

  // Blocks: a fixed size of 1 to 64 bytes, or random sizes up to 300.
  const SizeSource blocks = blockChoice & 0x80 ? Random(seed, 1, 300) : Fixed(1 + blockChoice % 64);
  // Room: fixed from 1 byte up, or random from 1 to 4096.
  SizeSource rooms = Fixed(1);
  switch (roomChoice >> 6) {
    case 0: rooms = Fixed(1 + roomChoice % 16); break;
    case 1: rooms = Random(seed * 3 + 1, 1, 64); break;
    case 2: rooms = Random(seed * 5 + 2, 1, 4096); break;
    default: rooms = Fixed(501 + (roomChoice % 64) * 56); break;
  }

  TestWorkArea steppedArea;
  const DecodeOutcome stepped = DecodeInSteps(LzwReuseDecoder(steppedArea), stream, blocks, rooms, kOutputCap);
  TestWorkArea wholeArea;
  const DecodeOutcome whole = DecodeInSteps(LzwReuseDecoder(wholeArea), stream, Fixed(stream.size() + 1),
                                            Fixed(std::size_t{1} << 16), kOutputCap);
  Compare(stepped, whole, stream.size());
  return 0;
}
