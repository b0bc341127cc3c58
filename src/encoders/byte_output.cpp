#include "encoders/byte_output.h"

#include <algorithm>

namespace tavo::encode {

void ByteOutput::Write(std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    if (used_ == kBuffer) Drain();
    const std::size_t n = std::min(bytes.size(), kBuffer - used_);
    std::copy_n(bytes.begin(), n, buffer_.begin() + static_cast<std::ptrdiff_t>(used_));
    used_ += n;
    bytes = bytes.subspan(n);
  }
}

void ByteOutput::Drain() {
  if (used_ != 0 && !refused_) refused_ = !Take(std::span<const std::uint8_t>(buffer_.data(), used_));
  handed_ += used_;
  used_ = 0;
}

bool ByteOutput::Flush() {
  Drain();
  return !refused_;
}

}  // namespace tavo::encode
