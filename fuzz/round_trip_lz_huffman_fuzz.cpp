// Method 11 round trip: arbitrary bytes through the LZ77 + Huffman encoder
// (byte 2: bit 0 literals only, bits 1..7 a longest match of 3 and up, 0
// for the longest the format has), then back through the decoder at random
// splits (see round_trip.h), with rooms of at least 256 bytes, which the
// decoder needs.
#include "encoders/lz_huffman_encoder.h"
#include "round_trip.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  tavo::fuzz::RoundTripInput in;
  if (!tavo::fuzz::ReadRoundTripInput(bytes, size, in)) return 0;
  tavo::encode::LzHuffmanOptions options;
  options.literalsOnly = (in.choice & 1) != 0;
  if (in.choice >> 1 != 0) options.maxMatch = 3 + ((in.choice >> 1) - 1u) * 2;  // 3, 5, ..., 255
  const std::vector<std::uint8_t> stream = tavo::encode::EncodeLzHuffman(in.data, options);
  tavo::testing::TestWorkArea area;
  const tavo::testing::DecoderUnderTest decoder = tavo::testing::LzHuffmanDecoder(area);
  tavo::fuzz::CheckRoundTrip("round_trip_lz_huffman_fuzz", decoder, stream, in, 256);
  return 0;
}
