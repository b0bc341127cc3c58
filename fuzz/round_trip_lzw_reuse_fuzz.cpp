// Method 10 round trip: arbitrary bytes through the run-length stage and
// the reusing LZW encoder, then back through the decoder at random splits
// (see round_trip.h; byte 2 unused).
#include "encoders/lzw_reuse_encoder.h"
#include "round_trip.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  tavo::fuzz::RoundTripInput in;
  if (!tavo::fuzz::ReadRoundTripInput(bytes, size, in)) return 0;
  const std::vector<std::uint8_t> stream = tavo::encode::EncodeLzwReuse(in.data);
  tavo::testing::TestWorkArea area;
  const tavo::testing::DecoderUnderTest decoder = tavo::testing::LzwReuseDecoder(area);
  tavo::fuzz::CheckRoundTrip("round_trip_lzw_reuse_fuzz", decoder, stream, in, 1);
  return 0;
}
