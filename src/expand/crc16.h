// The CRC-16 of the ARC family: polynomial 0x8005 reflected (0xA001), bytes
// entered least significant bit first, start value 0, no final inversion.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace tavo {

constexpr std::array<std::uint16_t, 256> MakeCrc16Table() {
  std::array<std::uint16_t, 256> table{};
  for (unsigned i = 0; i < 256; ++i) {
    unsigned v = i;
    for (int bit = 0; bit < 8; ++bit) v = (v & 1) ? (v >> 1) ^ 0xA001u : v >> 1;
    table[i] = static_cast<std::uint16_t>(v);
  }
  return table;
}

inline constexpr std::array<std::uint16_t, 256> Crc16Table = MakeCrc16Table();
static_assert(Crc16Table[1] == 0xC0C1 && Crc16Table[255] == 0x4040);

// Gives the CRC after `bytes`, starting from `crc`. No bytes: `crc` unchanged.
std::uint16_t Crc16Update(std::uint16_t crc, std::span<const std::uint8_t> bytes);

}  // namespace tavo
