#include "encoders/method_choice.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "encoders/encode_member.h"
#include "support/corpus.h"

namespace tavo::encode {
namespace {

using Bytes = std::vector<std::uint8_t>;

using testing::Noise;
using testing::Words;

// The choice made by packing with every method in full, first smallest.
std::pair<std::uint8_t, std::size_t> SmallestInFull(const Bytes& data, const std::vector<std::uint8_t>& methods) {
  std::uint8_t best = 0;
  std::size_t size = 0;
  for (std::uint8_t m : methods) {
    const auto packed = EncodeForMethod(m, data);
    if (packed && (best == 0 || packed->size() < size)) {
      best = m;
      size = packed->size();
    }
  }
  return {best, size};
}

TEST(MethodChoice, SameAsPackingWithEveryMethodInFull) {
  // Members above and below the size from which samples decide, where 11
  // wins (text, text with noise), where stored wins (noise), and where the
  // LZW family wins (a tiny vocabulary, a long run of one byte), so that
  // samples must not leave it out.
  Bytes textAndNoise = Words(kSampledFrom, 3);
  const Bytes noise = Noise(300000, 4);
  textAndNoise.insert(textAndNoise.begin() + 400000, noise.begin(), noise.end());
  struct Case {
    const char* what;
    Bytes data;
    std::uint8_t expected;  // 0: one of the LZW family
    bool sampledOut;
  };
  const Case cases[] = {
      {"small text", Words(60000, 1), 11, false},
      {"text", Words(kSampledFrom + 5, 2), 11, true},
      {"text and noise", textAndNoise, 11, true},
      {"noise", Noise(kSampledFrom, 6), 2, false},
      {"tiny vocabulary", Words(kSampledFrom, 8, 12), 0, false},
      {"one byte repeated", Bytes(kSampledFrom + 77, 'z'), 0, false},
      {"empty", {}, 2, false},
  };
  const auto all = EncodableMethods();
  const std::vector<std::uint8_t> methods(all.begin(), all.end());
  for (const Case& c : cases) {
    const MethodChoice choice = ChooseMethod(c.data, methods);
    const auto [best, size] = SmallestInFull(c.data, methods);
    EXPECT_EQ(choice.method, best) << c.what;
    EXPECT_EQ(choice.size, size) << c.what;
    if (choice.method == 2) {
      EXPECT_TRUE(choice.packed.empty()) << c.what;
    } else {
      EXPECT_EQ(choice.packed, *EncodeForMethod(choice.method, c.data)) << c.what;
    }
    EXPECT_EQ(choice.sampledOut, c.sampledOut) << c.what;
    if (c.expected != 0) {
      EXPECT_EQ(choice.method, c.expected) << c.what;
    } else {
      EXPECT_TRUE(choice.method == 8 || choice.method == 9 || choice.method == 10) << c.what << " " << int(best);
    }
  }
}

TEST(MethodChoice, OnlyTheMethodsOffered) {
  const Bytes text = Words(kSampledFrom, 7);
  for (std::uint8_t m : {2, 3, 8, 9, 10, 11}) {
    const std::vector<std::uint8_t> one = {m};
    const MethodChoice choice = ChooseMethod(text, one);
    EXPECT_EQ(choice.method, m);
    EXPECT_FALSE(choice.sampledOut);
    EXPECT_EQ(choice.size, EncodeForMethod(m, text)->size());
    if (m != 2) {
      EXPECT_EQ(choice.packed, *EncodeForMethod(m, text));
    }
  }
  // The LZW family without 11 runs in full.
  const std::vector<std::uint8_t> lzw = {8, 9, 10};
  EXPECT_EQ(ChooseMethod(text, lzw).method, SmallestInFull(text, lzw).first);
  // Samples and full runs both go through the packer given.
  unsigned widerCalls = 0;
  const MethodPacker counting = [&widerCalls](std::uint8_t m, std::span<const std::uint8_t> d) {
    widerCalls += m == 8;
    return EncodeForMethod(m, d);
  };
  const auto all = EncodableMethods();
  const MethodChoice sampled = ChooseMethod(text, std::vector<std::uint8_t>(all.begin(), all.end()), counting);
  EXPECT_TRUE(sampled.sampledOut);
  EXPECT_EQ(widerCalls, 4u);  // one per sample, none in full
  EXPECT_EQ(ChooseMethod(text, std::vector<std::uint8_t>{}).method, 0);
  EXPECT_EQ(ChooseMethod(text, std::vector<std::uint8_t>{5}).method, 0);
}

}  // namespace
}  // namespace tavo::encode
