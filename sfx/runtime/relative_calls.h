// What the entries do to an image the packing left its calls (and its
// data's distances) absolute in (sfx/packer/pack_image.h): make them
// relative again. The entry runs it
// before the image does, in the entry's own code.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tavo::entry {

inline void RelativeCalls(std::uint8_t* image, std::size_t size) {
#if defined(__x86_64__)
  for (std::size_t i = 0; i + 6 <= size;) {
    std::size_t at = i + 1;  // the operand
    if (((image[i] & 0xF0) == 0x80 || (image[i] & 0xFE) == 0xC6) && (image[i + 1] & 0xC7) == 0x05) {
      at = i + 2;
    } else if (image[i] == 0x0F && (image[i + 1] & 0xF0) == 0x80) {
      at = i + 2;
    } else if ((image[i] & 0xFE) != 0xE8) {
      ++i;
      continue;
    }
    if (static_cast<std::uint8_t>(image[at + 3] + 1) > 1) {
      i = at + 3;
      continue;
    }
    std::uint32_t operand;
    __builtin_memcpy(&operand, image + at, 4);
    operand -= static_cast<std::uint32_t>(at + 4);
    operand = static_cast<std::uint32_t>(static_cast<std::int32_t>(operand << 7) >> 7);
    __builtin_memcpy(image + at, &operand, 4);
    i = at + 4;
  }
#elif defined(__aarch64__)
  for (std::size_t i = 0; i + 4 <= size; i += 4) {
    std::uint32_t word;
    __builtin_memcpy(&word, image + i, 4);
    if ((word >> 26) != 0x25) continue;  // BL
    word = 0x94000000u | ((word - static_cast<std::uint32_t>(i / 4)) & 0x03FFFFFFu);
    __builtin_memcpy(image + i, &word, 4);
  }
#else
#error "no call filter for this processor"
#endif
}

}  // namespace tavo::entry
