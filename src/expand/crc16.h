// The archive's CRC-16: polynomial 0x8005 reflected (0xA001), bytes
// entered least significant bit first, start value 0, no final inversion.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace tavo {

// Table 0 is the classic byte table: entry i is i shifted right eight times,
// 0xA001 XOR-ed in for every bit shifted out that was 1. Table k gives the
// CRC of a byte followed by k zero bytes, so that N bytes can be taken with
// N independent lookups (slicing by N).
template <int kSlices>
using Crc16Tables = std::array<std::array<std::uint16_t, 256>, kSlices>;

template <int kSlices>
constexpr void FillCrc16Tables(Crc16Tables<kSlices>& t) {
  for (unsigned i = 0; i < 256; ++i) {
    unsigned v = i;
    for (int bit = 0; bit < 8; ++bit) v = (v & 1) ? (v >> 1) ^ 0xA001u : v >> 1;
    t[0][i] = static_cast<std::uint16_t>(v);
  }
  for (int k = 1; k < kSlices; ++k)
    for (unsigned i = 0; i < 256; ++i)
      t[k][i] = static_cast<std::uint16_t>((t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFFu]);
}

template <int kSlices>
constexpr Crc16Tables<kSlices> MakeCrc16Tables() {
  Crc16Tables<kSlices> t{};
  FillCrc16Tables<kSlices>(t);
  return t;
}
static_assert(MakeCrc16Tables<2>()[0][1] == 0xC0C1 && MakeCrc16Tables<2>()[0][255] == 0x4040);

// Gives the CRC after `bytes`, starting from `crc`. No bytes: `crc` unchanged.
// Long runs are folded with a carry-less multiply where the processor has
// one; otherwise, and for what is left, they are sliced: by 16 bytes in a
// native build, by 32 in WebAssembly, whose code keeps more lookups in
// flight that way (bench/web.sh shows the difference).
std::uint16_t Crc16Update(std::uint16_t crc, std::span<const std::uint8_t> bytes);

// The two slicing steps on their own, whichever one Crc16Update takes: the
// same CRC, for the tests to hold each to the definition.
std::uint16_t Crc16SliceBy16(std::uint16_t crc, std::span<const std::uint8_t> bytes);
std::uint16_t Crc16SliceBy32(std::uint16_t crc, std::span<const std::uint8_t> bytes);

}  // namespace tavo
