#include "expand/crc16.h"

namespace tavo {

std::uint16_t Crc16Update(std::uint16_t crc, std::span<const std::uint8_t> bytes) {
  unsigned c = crc;
  for (std::uint8_t b : bytes) c = (c >> 8) ^ Crc16Table[(c ^ b) & 0xFFu];
  return static_cast<std::uint16_t>(c);
}

}  // namespace tavo
