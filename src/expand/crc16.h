// The archive's CRC-16: polynomial 0x8005 reflected (0xA001), bytes
// entered least significant bit first, start value 0, no final inversion.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace tavo {

// Table 0 is the classic byte table: entry i is i shifted right eight times,
// 0xA001 XOR-ed in for every bit shifted out that was 1. Table k gives the
// CRC of a byte followed by k zero bytes, so sixteen bytes can be taken with
// sixteen independent lookups (slicing by 16).
inline constexpr int kCrcSlices = 16;
using Crc16TableSet = std::array<std::array<std::uint16_t, 256>, kCrcSlices>;

constexpr void FillCrc16Tables(Crc16TableSet& t) {
  for (unsigned i = 0; i < 256; ++i) {
    unsigned v = i;
    for (int bit = 0; bit < 8; ++bit) v = (v & 1) ? (v >> 1) ^ 0xA001u : v >> 1;
    t[0][i] = static_cast<std::uint16_t>(v);
  }
  for (int k = 1; k < kCrcSlices; ++k)
    for (unsigned i = 0; i < 256; ++i)
      t[k][i] = static_cast<std::uint16_t>((t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFFu]);
}

constexpr Crc16TableSet MakeCrc16Tables() {
  Crc16TableSet t{};
  FillCrc16Tables(t);
  return t;
}
static_assert(MakeCrc16Tables()[0][1] == 0xC0C1 && MakeCrc16Tables()[0][255] == 0x4040);

// Gives the CRC after `bytes`, starting from `crc`. No bytes: `crc` unchanged.
std::uint16_t Crc16Update(std::uint16_t crc, std::span<const std::uint8_t> bytes);

}  // namespace tavo
