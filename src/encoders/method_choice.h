// The packer's choice of a storage method for one member: the smallest
// packed data among the methods offered, without running the slow ones in
// full where samples show they cannot win.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace tavo::encode {

struct MethodChoice {
  std::uint8_t method = 0;  // 0 when no method offered has an encoder
  std::vector<std::uint8_t> packed;
  bool sampledOut = false;  // the LZW family was left out after samples
};

// Among `methods` (in the order given; on a tie the earlier one wins),
// the one whose packed data is smallest, and that data.
//
// Stored (2), run-length (3) and LZ77 + Huffman (11) always run in full:
// the first two cost little, and 11 is the usual winner. The LZW family (8,
// 9 and 10) is slower and, on most data, larger than 11; for a member of
// kSampledFrom bytes or more it runs in full only when 11 fails to beat
// every one of them by a clear margin on samples spread over the member.
// Smaller members run every method in full.
MethodChoice ChooseMethod(std::span<const std::uint8_t> data, std::span<const std::uint8_t> methods);

inline constexpr std::size_t kSampledFrom = std::size_t{1} << 20;

}  // namespace tavo::encode
