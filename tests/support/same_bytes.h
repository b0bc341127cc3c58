// Compares byte buffers of any size with a readable failure: the sizes, and
// the first offset where they differ with the bytes there, in place of a
// dump of both buffers.
//   EXPECT_PRED_FORMAT2(testing::SameBytes, got, want);
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <span>

namespace tavo::testing {

inline ::testing::AssertionResult SameBytes(const char* gotText, const char* wantText,
                                            std::span<const std::uint8_t> got, std::span<const std::uint8_t> want) {
  const std::size_t n = std::min(got.size(), want.size());
  const std::size_t at = static_cast<std::size_t>(std::mismatch(got.begin(), got.begin() + n, want.begin()).first - got.begin());
  if (at == n && got.size() == want.size()) return ::testing::AssertionSuccess();
  ::testing::AssertionResult r = ::testing::AssertionFailure();
  r << gotText << " (" << got.size() << " bytes) and " << wantText << " (" << want.size() << " bytes) differ";
  if (at < n) {
    r << " first at offset " << at << ": " << static_cast<int>(got[at]) << " and " << static_cast<int>(want[at]);
  } else {
    r << " in size; the first " << n << " bytes are the same";
  }
  return r;
}

}  // namespace tavo::testing
