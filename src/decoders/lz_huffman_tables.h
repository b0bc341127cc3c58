// The method-11 decoder's tables: the fixed prefix code of a distance's high
// part, and the decoding tables built from a member's node list.
#pragma once

#include <array>
#include <cstdint>

#include "decoders/lz_huffman.h"

namespace tavo::lz_huffman {

inline constexpr unsigned kEndSymbol = 256;
inline constexpr unsigned kLargestSymbol = 509;
inline constexpr unsigned kLengthBias = 254;  // match length = symbol - 254
inline constexpr std::uint16_t kLeafMark = 0x8000;

// A node entry once the list is complete: a leaf is kLeafMark + symbol, an
// inner entry the pair it names.
constexpr bool IsLeaf(std::uint16_t entry) { return (entry & kLeafMark) != 0; }
constexpr unsigned NodeSymbol(std::uint16_t leaf) { return leaf & 0x7FFFu; }

// A fastTable entry for a code of at most kLzFastBits bits: kLeafMark, the
// code's length in bits 9 to 12, the symbol in bits 0 to 8.
constexpr std::uint16_t FastLeaf(unsigned symbol, unsigned length) {
  return static_cast<std::uint16_t>(kLeafMark | length << 9 | symbol);
}
constexpr unsigned FastLength(std::uint16_t entry) { return (entry >> 9) & 0xFu; }
constexpr unsigned FastSymbol(std::uint16_t entry) { return entry & 0x1FFu; }
static_assert(kLzFastBits <= 15 && kLargestSymbol < 0x200, "a fastTable entry holds a code length and a symbol");

// The code length of each high part, 3 to 8 bits.
extern const std::array<std::uint8_t, 64> DistanceCodeLengths;

// Entry p: the high part whose word matches the low bits of p (first stream
// bit in bit 0), so that eight bits always decode one high part.
extern const std::array<std::uint8_t, 256> DistanceDecodeTable;

// Turns the node list just read (nodeCount entries in nodeTable) into the
// decoding tables: leaves marked in nodeTable, and fastTable filled. False
// for a list that no sound stream has.
bool PrepareTree(LzHuffmanState& s);

}  // namespace tavo::lz_huffman
