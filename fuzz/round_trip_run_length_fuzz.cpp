// Method 3 round trip: arbitrary bytes through the run-length encoder and
// back through the decoder at random splits (see round_trip.h). Byte 2 is
// the run byte the decoder holds before the stream, which a stream from
// the encoder never depends on.
#include "decoders/run_length.h"
#include "encoders/run_length_encoder.h"
#include "round_trip.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  tavo::fuzz::RoundTripInput in;
  if (!tavo::fuzz::ReadRoundTripInput(bytes, size, in)) return 0;
  const std::vector<std::uint8_t> stream = tavo::encode::EncodeRunLength(in.data);
  tavo::RleState state;
  state.runByte = in.choice;
  const tavo::testing::DecoderUnderTest decoder{[&] { tavo::RleInit(state); },
                                                [&](tavo::DecoderCall& call) { return tavo::RleDecode(call, state); }};
  tavo::fuzz::CheckRoundTrip("round_trip_run_length_fuzz", decoder, stream, in, 1);
  return 0;
}
