#include "encoders/method_choice.h"

#include <algorithm>
#include <optional>

#include "encoders/encode_member.h"

namespace tavo::encode {

namespace {

Trial TrialOf(std::uint8_t method) {
  const MethodEncoder* encoder = EncoderFor(method);
  return encoder != nullptr ? encoder->trial : Trial::Full;
}

// Samples: this many pieces of this size, spread evenly over the member.
// Each piece is packed on its own, so dictionary methods start cold in
// every one; pieces this long let them warm up.
constexpr std::size_t kSamples = 4;
constexpr std::size_t kSampleSize = std::size_t{128} << 10;

// The reference must be this much smaller than the best of the sampled
// methods over the samples (in 1/16ths) before they are left out: a member
// is not its samples, and a dictionary method's cold start on each sample
// is part of what it measures.
constexpr std::size_t kMarginSixteenths = 14;

// Whether the reference method clearly beats every sampled method offered
// on samples of `data`.
bool ReferenceClearlySmaller(std::span<const std::uint8_t> data, std::uint8_t reference,
                             std::span<const std::uint8_t> sampled, const MethodPacker& pack) {
  std::size_t referenceSize = 0;
  std::vector<std::size_t> family(sampled.size(), 0);
  const std::size_t stride = (data.size() - kSampleSize) / (kSamples - 1);
  for (std::size_t i = 0; i < kSamples; ++i) {
    const auto sample = data.subspan(i * stride, kSampleSize);
    const auto packed = pack(reference, sample);
    if (!packed) return false;
    referenceSize += packed->size();
    for (std::size_t k = 0; k < sampled.size(); ++k) {
      const auto other = pack(sampled[k], sample);
      if (!other) return false;
      family[k] += other->size();
    }
  }
  const std::size_t best = *std::min_element(family.begin(), family.end());
  return referenceSize * 16 <= best * kMarginSixteenths;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> PackWithDefaults(std::uint8_t method, std::span<const std::uint8_t> data) {
  return EncodeForMethod(method, data);
}

bool SampledLeftOut(std::span<const std::uint8_t> data, std::span<const std::uint8_t> methods,
                    const MethodPacker& pack) {
  std::vector<std::uint8_t> sampled;
  std::optional<std::uint8_t> reference;
  for (std::uint8_t m : methods) {
    if (TrialOf(m) == Trial::Sampled) sampled.push_back(m);
    if (TrialOf(m) == Trial::Reference && !reference) reference = m;
  }
  return reference && !sampled.empty() && data.size() >= kSampledFrom &&
         ReferenceClearlySmaller(data, *reference, sampled, pack);
}

MethodChoice ChooseMethod(std::span<const std::uint8_t> data, std::span<const std::uint8_t> methods,
                          const MethodPacker& pack) {
  const bool skipSampled = SampledLeftOut(data, methods, pack);
  MethodChoice choice;
  choice.sampledOut = skipSampled;
  for (std::uint8_t m : methods) {
    if (skipSampled && TrialOf(m) == Trial::Sampled) continue;
    if (TrialOf(m) == Trial::AsIs) {  // stored: nothing to pack
      if (choice.method == 0 || data.size() < choice.size) {
        choice.method = m;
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

MethodChoice ChooseBySize(std::span<const std::uint8_t> data, std::span<const std::uint8_t> methods,
                          bool sampledOut, const std::function<std::optional<std::uint64_t>(std::uint8_t)>& size) {
  MethodChoice choice;
  choice.sampledOut = sampledOut;
  for (std::uint8_t m : methods) {
    if (sampledOut && TrialOf(m) == Trial::Sampled) continue;
    const std::optional<std::uint64_t> packed =
        TrialOf(m) == Trial::AsIs ? std::optional<std::uint64_t>(data.size()) : size(m);
    if (packed && (choice.method == 0 || *packed < choice.size)) {
      choice.method = m;
      choice.size = *packed;
    }
  }
  return choice;
}

}  // namespace tavo::encode
