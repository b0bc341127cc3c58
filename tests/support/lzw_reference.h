// Methods 8 and 9 decoded the plain way, for tests: the whole stream at
// once, every string built by walking its chain, the run-length stage over
// the whole LZW output. Slow and simple, to check the real decoder against.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace tavo::testing {

// Decodes `stream` (the codes, with no width byte) up to `cap` bytes of
// output. `runByte` is what a run before any plain byte repeats.
std::vector<std::uint8_t> ReferenceLzw(std::span<const std::uint8_t> stream, unsigned widthLimit, bool runLength,
                                       std::size_t cap, std::uint8_t runByte = 0);

}  // namespace tavo::testing
