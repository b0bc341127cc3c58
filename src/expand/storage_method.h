// The storage methods of the archive's members, and which of them expand.
#pragma once

#include <cstdint>

namespace tavo {

inline constexpr std::uint8_t MethodEnd = 0;  // the end marker's method
inline constexpr std::uint8_t MethodStored = 2;
inline constexpr std::uint8_t MethodRunLength = 3;
inline constexpr std::uint8_t MethodLzwRle = 8;
inline constexpr std::uint8_t MethodLzw13 = 9;
inline constexpr std::uint8_t MethodLzwReuse = 10;
inline constexpr std::uint8_t MethodLzHuffman = 11;

// The storage methods that can be expanded.
bool MethodSupported(std::uint8_t method);

}  // namespace tavo
