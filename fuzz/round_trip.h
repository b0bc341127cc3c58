// What the round-trip targets share: arbitrary bytes are packed by the
// project's encoder, the stream is decoded in blocks and rooms drawn from a
// seed, and the decoder must keep its call contract, end, and give back
// exactly the bytes packed.
//
// Input: bytes 0 and 1 seed the block sizes and rooms (top bit of byte 1:
// rooms from the decoder's smallest instead of the pump's 501 up), byte 2
// is the target's own choice, and the rest is the data.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <vector>

#include "support/decode_harness.h"

namespace tavo::fuzz {

// Larger inputs add little but time.
inline constexpr std::size_t kLargestData = std::size_t{64} << 10;

struct RoundTripInput {
  std::uint32_t seed = 0;
  bool tinyRooms = false;
  std::uint8_t choice = 0;
  std::span<const std::uint8_t> data;
};

inline bool ReadRoundTripInput(const std::uint8_t* bytes, std::size_t size, RoundTripInput& in) {
  if (size < 3 || size - 3 > kLargestData) return false;
  in.seed = bytes[0] | static_cast<std::uint32_t>(bytes[1] & 0x7F) << 8;
  in.tinyRooms = (bytes[1] & 0x80) != 0;
  in.choice = bytes[2];
  in.data = std::span<const std::uint8_t>(bytes + 3, size - 3);
  return true;
}

[[noreturn]] inline void Fail(const char* target, const char* what) {
  std::fprintf(stderr, "%s: %s\n", target, what);
  std::abort();
}

// Decodes `stream` at the input's splits, with rooms of at least
// `smallestRoom` bytes (what the decoder needs), and checks the result.
inline void CheckRoundTrip(const char* target, const testing::DecoderUnderTest& decoder,
                           std::span<const std::uint8_t> stream, const RoundTripInput& in, std::size_t smallestRoom) {
  const std::size_t lowRoom = in.tinyRooms ? smallestRoom : (kMinRoom > smallestRoom ? kMinRoom : smallestRoom);
  const std::size_t highRoom = in.tinyRooms ? smallestRoom + in.seed % 600 : kMaxRoom;
  const testing::DecodeOutcome out =
      testing::DecodeInSteps(decoder, stream, testing::Random(in.seed, 1, 1 + in.seed % 97),
                             testing::Random(in.seed ^ 0x5555, lowRoom, highRoom), in.data.size() + kMaxRoom);
  if (out.contractBroken) Fail(target, "the call contract was broken");
  if (!out.ended) Fail(target, "the stream did not end");
  if (out.consumedTotal > stream.size()) Fail(target, "more input consumed than given");
  if (out.output.size() != in.data.size()) Fail(target, "output of another size than the data packed");
  for (std::size_t i = 0; i < out.output.size(); ++i)
    if (out.output[i] != in.data[i]) Fail(target, "output differs from the data packed");
}

}  // namespace tavo::fuzz
