#include "encoders/method_choice.h"

#include <algorithm>
#include <optional>

#include "encoders/encode_member.h"

namespace tavo::encode {

namespace {

bool IsLzwFamily(std::uint8_t method) { return method == 8 || method == 9 || method == 10; }

// Samples: this many pieces of this size, spread evenly over the member.
// Each piece is packed on its own, so dictionary methods start cold in
// every one; pieces this long let them warm up.
constexpr std::size_t kSamples = 4;
constexpr std::size_t kSampleSize = std::size_t{128} << 10;

// Method 11 must be this much smaller than the best of the LZW family over
// the samples (in 1/16ths) before the family is left out: a member is not
// its samples, and the family's cold start on each sample is part of what
// it measures.
constexpr std::size_t kMarginSixteenths = 14;

// Whether method 11 clearly beats every LZW method offered on samples of
// `data`.
bool LzHuffmanClearlySmaller(std::span<const std::uint8_t> data, std::span<const std::uint8_t> lzw,
                             const MethodPacker& pack) {
  std::size_t lzHuffman = 0;
  std::vector<std::size_t> family(lzw.size(), 0);
  const std::size_t stride = (data.size() - kSampleSize) / (kSamples - 1);
  for (std::size_t i = 0; i < kSamples; ++i) {
    const auto sample = data.subspan(i * stride, kSampleSize);
    const auto packed = pack(11, sample);
    if (!packed) return false;
    lzHuffman += packed->size();
    for (std::size_t k = 0; k < lzw.size(); ++k) {
      const auto other = pack(lzw[k], sample);
      if (!other) return false;
      family[k] += other->size();
    }
  }
  const std::size_t best = *std::min_element(family.begin(), family.end());
  return lzHuffman * 16 <= best * kMarginSixteenths;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> PackWithDefaults(std::uint8_t method, std::span<const std::uint8_t> data) {
  return EncodeForMethod(method, data);
}

MethodChoice ChooseMethod(std::span<const std::uint8_t> data, std::span<const std::uint8_t> methods,
                          const MethodPacker& pack) {
  std::vector<std::uint8_t> lzw;
  bool haveLzHuffman = false;
  for (std::uint8_t m : methods) {
    if (IsLzwFamily(m)) lzw.push_back(m);
    haveLzHuffman = haveLzHuffman || m == 11;
  }
  const bool skipLzw = haveLzHuffman && !lzw.empty() && data.size() >= kSampledFrom &&
                       LzHuffmanClearlySmaller(data, lzw, pack);
  MethodChoice choice;
  choice.sampledOut = skipLzw;
  for (std::uint8_t m : methods) {
    if (skipLzw && IsLzwFamily(m)) continue;
    if (m == 2) {  // stored: nothing to pack
      if (choice.method == 0 || data.size() < choice.size) {
        choice.method = 2;
        choice.packed.clear();
        choice.size = data.size();
      }
      continue;
    }
    std::optional<std::vector<std::uint8_t>> packed = pack(m, data);
    if (packed && (choice.method == 0 || packed->size() < choice.size)) {
      choice.method = m;
      choice.size = packed->size();
      choice.packed = std::move(*packed);
    }
  }
  return choice;
}

}  // namespace tavo::encode
