// Method 4 round trip: arbitrary bytes through the run-length and Huffman
// encoders, then back through the decoder at random splits (see
// round_trip.h), with rooms from 1 byte. Byte 2: bit 0 cuts the stream
// inside its end code, bits 1..7 say where; the data must come back whole
// either way, with the data's size as the decoder's limit.
#include "decoders/squeeze.h"
#include "encoders/run_length_encoder.h"
#include "encoders/squeeze_encoder.h"
#include "round_trip.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  tavo::fuzz::RoundTripInput in;
  if (!tavo::fuzz::ReadRoundTripInput(bytes, size, in)) return 0;
  tavo::encode::SqueezeEncoding enc = tavo::encode::EncodeSqueezeCoded(tavo::encode::EncodeRunLength(in.data));
  // Cut to a length from the bytes that hold all of the data's codes up to
  // the whole stream less one byte (no cut when the end code lies wholly in
  // the data's last byte).
  const std::size_t from = (enc.endCodeBit + 7) / 8;
  if ((in.choice & 1) != 0 && from < enc.bytes.size())
    enc.bytes.resize(from + (in.choice >> 1) % (enc.bytes.size() - from));
  tavo::testing::TestWorkArea area;
  const tavo::testing::DecoderUnderTest decoder =
      tavo::testing::SqueezeDecoder(area, static_cast<std::uint32_t>(in.data.size()));
  tavo::fuzz::CheckRoundTrip("round_trip_squeeze_fuzz", decoder, enc.bytes, in, 1);
  return 0;
}
