/*
 * Each bit goes into the last byte, and a zero byte is appended once that one is full, so padding
 * bits are already zero.
 */
#include "encoders/bit_writer.h"

namespace tavo::encode {

void BitWriter::Put(std::uint32_t value, unsigned width) {
  for (unsigned i = 0; i < width; ++i) {
    if (pending_ == 0) bytes_.push_back(0);
    if ((value >> i) & 1u) bytes_.back() = static_cast<std::uint8_t>(bytes_.back() | (1u << pending_));
    pending_ = (pending_ + 1) & 7u;
  }
}

void BitWriter::AlignToByte() { pending_ = 0; }

std::vector<std::uint8_t> BitWriter::Finish() {
  // Without this reset, a later Put could call back() on the emptied vector.
  pending_ = 0;
  return std::move(bytes_);
}

}  // namespace tavo::encode
