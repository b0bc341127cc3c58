// Method 3 data: runs of three or more as byte, 0x90, count; a literal 0x90 as
// 0x90 0x00. Method 8 runs its data through this before LZW.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace tavo::encode {

std::vector<std::uint8_t> EncodeRunLength(std::span<const std::uint8_t> data);

}  // namespace tavo::encode
