// Method 11 data the decoder's and the encoder's tests share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tavo::testing {

// Low bits of a match's distance when it starts after `written` bytes of
// the member, as listed for the format (kept apart from the decoder's own
// table on purpose).
unsigned LzLowBitsAfter(std::size_t written);

// Data whose parse uses every feature: a match into the spaces before the
// member, matches at every low-bit count, distances 1 and 8192, and every
// length from 3 to 255. The copies come from 32-letter noise and stand
// between pairs of bytes 200..255 that the noise never holds and that never
// repeat, so that each match is exactly as long as its copy.
std::vector<std::uint8_t> LzEveryFeature();

}  // namespace tavo::testing
