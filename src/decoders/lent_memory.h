// What a host lends the decoders beside the work area (Dos::LentMemory):
// the LZW decoder's window of recent output.
#pragma once

#include <cstddef>

#include "decoders/lzw.h"

namespace tavo {

inline constexpr std::size_t kLentMemorySize = (kLzwWindowSize + 15) / 16 * 16;

}  // namespace tavo
