// Method 3 on arbitrary bytes. Bytes 0 and 1 seed the block sizes and rooms
// (top bit of byte 1: rooms from 1 byte instead of the pump's 501). The split
// decode must keep the call contract, end once the input is used up, and
// match a decode of the whole stream under the same output cap.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "decoders/run_length.h"
#include "support/decode_harness.h"

namespace {

using tavo::testing::DecodeInSteps;
using tavo::testing::DecodeOutcome;

constexpr std::size_t kOutputCap = std::size_t{1} << 20;

void Check(bool ok) {
  if (!ok) std::abort();
}

DecodeOutcome Run(std::span<const std::uint8_t> stream, const tavo::testing::SizeSource& blocks,
                  const tavo::testing::SizeSource& rooms) {
  tavo::RleState state;  // runByte starts at 0 for both runs
  tavo::testing::DecoderUnderTest decoder{[&] { tavo::RleInit(state); },
                                          [&](tavo::DecoderCall& call) { return tavo::RleDecode(call, state); }};
  return DecodeInSteps(decoder, stream, blocks, rooms, kOutputCap);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::uint32_t seed = data[0] | static_cast<std::uint32_t>(data[1] & 0x7F) << 8;
  const bool tinyRooms = (data[1] & 0x80) != 0;
  const std::span<const std::uint8_t> stream(data + 2, size - 2);

  const DecodeOutcome whole = Run(stream, tavo::testing::Fixed(stream.size() + 1), tavo::testing::Fixed(tavo::kMaxRoom));
  const DecodeOutcome split =
      Run(stream, tavo::testing::Random(seed, 1, 1 + seed % 97),
          tinyRooms ? tavo::testing::Random(seed ^ 0x5555, 1, 600)
                    : tavo::testing::Random(seed ^ 0x5555, tavo::kMinRoom, tavo::kMaxRoom));

  for (const DecodeOutcome* out : {&whole, &split}) {
    Check(!out->contractBroken);
    Check(out->ended || out->output.size() >= kOutputCap);
    if (out->ended) Check(out->consumedTotal == stream.size());
  }
  const std::size_t n = std::min({whole.output.size(), split.output.size(), kOutputCap});
  Check(n == 0 || std::memcmp(whole.output.data(), split.output.data(), n) == 0);
  if (whole.output.size() < kOutputCap || split.output.size() < kOutputCap) Check(whole == split);
  return 0;
}
