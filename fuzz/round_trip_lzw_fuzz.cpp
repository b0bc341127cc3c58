// Method 9 round trip: arbitrary bytes through the LZW encoder and back
// through the decoder at random splits (see round_trip.h; byte 2 unused).
#include "decoders/lzw.h"
#include "encoders/lzw_encoder.h"
#include "round_trip.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  tavo::fuzz::RoundTripInput in;
  if (!tavo::fuzz::ReadRoundTripInput(bytes, size, in)) return 0;
  const std::vector<std::uint8_t> stream = tavo::encode::EncodeLzw(in.data, 13, false);
  tavo::testing::TestWorkArea area;
  tavo::LzwState& state = area.as<tavo::LzwState>();
  const tavo::testing::DecoderUnderTest decoder{[&] { tavo::LzwInit(state, area.window(), 13, 0); },
                                                [&](tavo::DecoderCall& call) { return tavo::LzwDecode(call, state); }};
  tavo::fuzz::CheckRoundTrip("round_trip_lzw_fuzz", decoder, stream, in, 1);
  return 0;
}
