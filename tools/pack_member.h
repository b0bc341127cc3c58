// How `tavo create` packs one member: the one place where the storage
// method is chosen.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace tavo::tool {

struct PackOptions {
  std::vector<std::uint8_t> methods;  // the candidates; the smallest result wins
  unsigned lzwBits = 12;              // method 8's code width limit, 9 to 13
};

struct PackedMember {
  std::uint8_t method = 2;
  // The packed data; empty for a stored member, whose data is the input.
  std::vector<std::uint8_t> packed;
  std::uint64_t size = 0;  // the packed size
};

// Widths classic readers accept for method 8 go up to 12.
inline constexpr unsigned kDefaultLzwBits = 12;
inline constexpr unsigned kMinLzwBits = 9;
inline constexpr unsigned kMaxLzwBits = 13;

PackedMember PackMember(std::span<const std::uint8_t> data, const PackOptions& options);

}  // namespace tavo::tool
