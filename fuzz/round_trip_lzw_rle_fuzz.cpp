// Method 8 round trip: arbitrary bytes through the run-length stage and the
// LZW encoder at a width limit of 9 to 13 (byte 2), then back through the
// decoder at random splits (see round_trip.h).
#include "decoders/lzw.h"
#include "encoders/lzw_encoder.h"
#include "round_trip.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  tavo::fuzz::RoundTripInput in;
  if (!tavo::fuzz::ReadRoundTripInput(bytes, size, in)) return 0;
  const unsigned widthLimit = 9 + in.choice % 5;
  const std::vector<std::uint8_t> stream = tavo::encode::EncodeLzw(in.data, widthLimit, true);
  tavo::testing::TestWorkArea area;
  tavo::LzwState& state = area.as<tavo::LzwState>();
  const tavo::testing::DecoderUnderTest decoder{
      [&] { tavo::LzwInit(state, area.window(), static_cast<std::uint16_t>(widthLimit), 1); },
      [&](tavo::DecoderCall& call) { return tavo::LzwDecode(call, state); }};
  tavo::fuzz::CheckRoundTrip("round_trip_lzw_rle_fuzz", decoder, stream, in, 1);
  return 0;
}
