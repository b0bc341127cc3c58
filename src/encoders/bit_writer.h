// Packs values into a byte stream least significant bit first, the bit order
// of every coded method here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tavo::encode {

class BitWriter {
 public:
  // Appends the low `width` bits of `value` (width 0 to 32), first bit lowest.
  void Put(std::uint32_t value, unsigned width);
  // Pads the last byte with zero bits.
  void AlignToByte();
  std::size_t BitCount() const { return bytes_.size() * 8 - (pending_ ? 8 - pending_ : 0); }
  // The bytes so far; a partial last byte is padded with zeros.
  std::vector<std::uint8_t> Finish();
  std::vector<std::uint8_t>& bytes() { return bytes_; }

 private:
  std::vector<std::uint8_t> bytes_;
  unsigned pending_ = 0;  // bits used in the last byte, 0 = none pending
};

}  // namespace tavo::encode
