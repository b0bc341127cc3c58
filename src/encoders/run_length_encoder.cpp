#include "encoders/run_length_encoder.h"

#include <algorithm>

namespace tavo::encode {

namespace {

constexpr std::uint8_t kEscape = 0x90;
constexpr std::size_t kMaxCount = 255;  // the count byte counts the literal too

}  // namespace

std::vector<std::uint8_t> EncodeRunLength(std::span<const std::uint8_t> data) {
  std::vector<std::uint8_t> out;
  out.reserve(data.size() + data.size() / 8 + 16);
  std::size_t i = 0;
  while (i < data.size()) {
    const std::uint8_t b = data[i];
    std::size_t run = 1;
    while (i + run < data.size() && data[i + run] == b) ++run;
    i += run;
    if (b == kEscape) {
      // An escaped 0x90 never becomes the run byte, so each one stands alone.
      for (std::size_t k = 0; k < run; ++k) {
        out.push_back(kEscape);
        out.push_back(0);
      }
      continue;
    }
    out.push_back(b);
    std::size_t extra = run - 1;  // copies after the literal
    while (extra >= 2) {
      const std::size_t n = std::min(extra, kMaxCount - 1);
      out.push_back(kEscape);
      out.push_back(static_cast<std::uint8_t>(n + 1));
      extra -= n;
    }
    if (extra == 1) out.push_back(b);
  }
  return out;
}

}  // namespace tavo::encode
