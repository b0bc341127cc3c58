// Compares byte buffers of any size with a readable failure: the sizes, and
// the first offset where they differ with the bytes there, in place of a
// dump of both buffers.
//   EXPECT_PRED_FORMAT2(testing::SameBytes, got, want);
// Also prints a decoder's outcome that way, for EXPECT_EQ on outcomes.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <span>

#include "support/decode_harness.h"

namespace tavo::testing {

// Any contiguous buffer of bytes or chars.
template <class Buffer>
std::span<const std::uint8_t> ByteView(const Buffer& b) {
  static_assert(sizeof(*std::data(b)) == 1);
  return {reinterpret_cast<const std::uint8_t*>(std::data(b)), std::size(b)};
}

inline ::testing::AssertionResult SameByteSpans(const char* gotText, const char* wantText,
                                                std::span<const std::uint8_t> got,
                                                std::span<const std::uint8_t> want) {
  const std::size_t n = std::min(got.size(), want.size());
  const std::size_t at =
      static_cast<std::size_t>(std::mismatch(got.begin(), got.begin() + static_cast<std::ptrdiff_t>(n), want.begin()).first -
                               got.begin());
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

template <class Got, class Want>
::testing::AssertionResult SameBytes(const char* gotText, const char* wantText, const Got& got, const Want& want) {
  return SameByteSpans(gotText, wantText, ByteView(got), ByteView(want));
}

// An outcome as gtest shows it: whether it ended, its size and a few bytes.
inline void PrintTo(const DecodeOutcome& o, std::ostream* os) {
  *os << (o.refused ? "refused" : o.ended ? "ended" : "not ended") << ", " << o.output.size() << " bytes";
  for (std::size_t i = 0; i < o.output.size() && i < 16; ++i) *os << (i == 0 ? ": " : " ") << static_cast<int>(o.output[i]);
  if (o.output.size() > 16) *os << " ...";
}

}  // namespace tavo::testing
