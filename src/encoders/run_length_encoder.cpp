/*
 * Drains a RunLengthReader into a byte output; the vector form runs the same loop.
 */
#include "encoders/run_length_encoder.h"

namespace tavo::encode {

void PutRunLength(std::span<const std::uint8_t> data, ByteOutput& out, const EncodeProgress& progress) {
  RunLengthReader reader(data);
  std::size_t reported = 0;
  for (int byte = reader.Next(); byte >= 0; byte = reader.Next()) {
    out.Put(static_cast<std::uint8_t>(byte));
    // A run is consumed whole, so reports can lie further apart than the step.
    if (reader.consumed() - reported >= kProgressStep) progress(reported = reader.consumed());
  }
}

std::vector<std::uint8_t> EncodeRunLength(std::span<const std::uint8_t> data) {
  VectorOutput out;
  // Only a first guess: 100 bytes of 0x90 become 200.
  out.bytes().reserve(data.size() + data.size() / 8 + 16);
  PutRunLength(data, out);
  return std::move(out.bytes());
}

}  // namespace tavo::encode
