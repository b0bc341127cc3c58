// Methods 8 and 9 on arbitrary bytes. Byte 0 picks the method (bit 0) and,
// for method 8, the width limit 0..13; bytes 1 and 2 seed the block sizes and
// rooms (top bit of byte 2: rooms from 1 byte instead of the pump's 501).
// The split decode must keep the call contract, end once the input is used
// up, and match a decode of the whole stream under the same output cap, and
// a plain decode that walks every chain.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "decoders/lzw.h"
#include "support/decode_harness.h"
#include "support/lzw_reference.h"

namespace {

using tavo::testing::DecodeInSteps;
using tavo::testing::DecodeOutcome;

constexpr std::size_t kOutputCap = std::size_t{1} << 20;

void Check(bool ok) {
  if (!ok) std::abort();
}

DecodeOutcome Run(std::span<const std::uint8_t> stream, unsigned widthLimit, bool runLength,
                  const tavo::testing::SizeSource& blocks, const tavo::testing::SizeSource& rooms) {
  // A fresh area each time: what a malformed stream reads before setting it
  // (the run byte of a run before any literal) is then the same for both runs.
  tavo::testing::TestWorkArea area;
  tavo::LzwState& state = area.as<tavo::LzwState>();
  tavo::testing::DecoderUnderTest decoder{
      [&] { tavo::LzwInit(state, area.window(), static_cast<std::uint16_t>(widthLimit), runLength ? 1 : 0); },
      [&](tavo::DecoderCall& call) { return tavo::LzwDecode(call, state); }};
  return DecodeInSteps(decoder, stream, blocks, rooms, kOutputCap);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const bool runLength = (data[0] & 1) != 0;
  const unsigned widthLimit = runLength ? (data[0] >> 1) % 14 : 13;
  const std::uint32_t seed = data[1] | static_cast<std::uint32_t>(data[2] & 0x7F) << 8;
  const bool tinyRooms = (data[2] & 0x80) != 0;
  const std::span<const std::uint8_t> stream(data + 3, size - 3);

  const DecodeOutcome whole = Run(stream, widthLimit, runLength, tavo::testing::Fixed(stream.size() + 1),
                                  tavo::testing::Fixed(tavo::kMaxRoom));
  const std::size_t maxBlock = 1 + seed % 97;
  const DecodeOutcome split =
      Run(stream, widthLimit, runLength, tavo::testing::Random(seed, 1, maxBlock),
          tinyRooms ? tavo::testing::Random(seed ^ 0x5555, 1, 600)
                    : tavo::testing::Random(seed ^ 0x5555, tavo::kMinRoom, tavo::kMaxRoom));

  for (const DecodeOutcome* out : {&whole, &split}) {
    Check(!out->contractBroken);
    Check(out->ended || out->output.size() >= kOutputCap);
    // A bad code ends the stream early, so the rest may never be presented.
    Check(out->consumedTotal <= stream.size());
  }
  const std::size_t n = std::min({whole.output.size(), split.output.size(), kOutputCap});
  Check(n == 0 || std::memcmp(whole.output.data(), split.output.data(), n) == 0);
  if (whole.output.size() < kOutputCap || split.output.size() < kOutputCap) Check(whole == split);
  // And the same as decoding by the chains alone; a run before any literal
  // repeats the work area's fill.
  const std::vector<std::uint8_t> reference = tavo::testing::ReferenceLzw(stream, widthLimit, runLength, kOutputCap, 0xA5);
  const std::size_t m = std::min(whole.output.size(), kOutputCap);
  Check(reference.size() == m && (m == 0 || std::memcmp(reference.data(), whole.output.data(), m) == 0));
  return 0;
}
