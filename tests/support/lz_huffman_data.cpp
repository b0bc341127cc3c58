#include "support/lz_huffman_data.h"

#include "support/corpus.h"

namespace tavo::testing {

unsigned LzLowBitsAfter(std::size_t written) {
  static const std::size_t kFrom[] = {4, 68, 196, 452, 964, 1988, 4036};
  unsigned n = 0;
  while (n < 7 && written >= kFrom[n]) ++n;
  return n;
}

std::vector<std::uint8_t> LzEveryFeature() {
  std::vector<std::uint8_t> out = {' ', ' ', ' ', 'q'};  // a match of 3 reaching into the spaces
  const std::vector<std::uint8_t> noise = Noise(20000, 4242, 32);
  std::size_t next = 0;
  unsigned fences = 0;
  auto fresh = [&](std::size_t n) {
    out.insert(out.end(), noise.begin() + static_cast<std::ptrdiff_t>(next),
               noise.begin() + static_cast<std::ptrdiff_t>(next + n));
    next += n;
  };
  auto fence = [&](std::size_t distance) {
    // Never the byte that follows the copy's source, which would lengthen it.
    if (distance != 0 && out[out.size() - distance] == 200 + fences % 56) ++fences;
    out.push_back(static_cast<std::uint8_t>(200 + fences % 56));
    out.push_back(static_cast<std::uint8_t>(200 + (fences / 56) % 56));
    ++fences;
  };
  // A match may not start on the fence's last byte either: move the source
  // until that byte and the copy's first two never stood together before.
  auto copy = [&](std::size_t length, std::size_t distance) {
    fence(0);
    const std::uint8_t last = out.back();
    auto seen = [&](std::size_t d) {
      const std::uint8_t a = out[out.size() - d], b = out[out.size() - d + 1];
      for (std::size_t i = out.size() > 8192 ? out.size() - 8192 : 0; i + 2 < out.size(); ++i)
        if (out[i] == last && out[i + 1] == a && out[i + 2] == b) return true;
      return false;
    };
    while (seen(distance)) --distance;
    for (std::size_t i = 0; i < length; ++i) out.push_back(out[out.size() - distance]);
    fence(distance);
  };
  fresh(60);
  copy(10, 40);  // n = 1
  for (std::size_t target : {100u, 300u, 700u, 1500u, 3000u}) {  // n = 2..6
    fresh(target - out.size());
    copy(8, (out.size() * 3) / 4);
  }
  fresh(8300 - out.size());
  copy(20, 8192);
  out.insert(out.end(), 100, 'r');  // distance 1
  for (unsigned length = 3; length <= 255; ++length) {
    fresh(30);
    copy(length, 200 + length * 29);
  }
  return out;
}


}  // namespace tavo::testing
