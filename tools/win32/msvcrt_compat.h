// Included ahead of the Windows build's tool and test sources. The system's C
// runtime has no aligned_alloc; its malloc aligns to 16 bytes on x86-64,
// which is all the test support asks for, and its blocks go back with free.
#pragma once

#include <cstddef>
#include <cstdlib>

namespace std {
inline void* aligned_alloc(std::size_t alignment, std::size_t size) {
  return alignment <= 16 ? std::malloc(size) : nullptr;
}
}  // namespace std
