#include "decoders/lz_huffman_tables.h"

#include <algorithm>
#include <cstddef>

namespace tavo::lz_huffman {

// ---- The distance's high part ----------------------------------------------

namespace {

// Code length of each high part: one word of 3 bits, 3 of 4, 8 of 5, 12 of 6,
// 24 of 7 and 16 of 8.
constexpr std::array<std::uint8_t, 64> MakeDistanceCodeLengths() {
  std::array<std::uint8_t, 64> lengths{};
  for (unsigned h = 0; h < 64; ++h)
    lengths[h] = h < 1 ? 3 : h < 4 ? 4 : h < 12 ? 5 : h < 24 ? 6 : h < 48 ? 7 : 8;
  return lengths;
}

constexpr unsigned ReverseBits(unsigned value, unsigned width) {
  unsigned out = 0;
  for (unsigned i = 0; i < width; ++i) out |= ((value >> i) & 1u) << (width - 1 - i);
  return out;
}

// The value the decoder sees for each high part's word (first stream bit in
// bit 0): the canonical code, bit-reversed, and within one length the high
// parts take the reversed words in increasing order.
constexpr std::array<std::uint8_t, 64> MakeDistanceCodeValues() {
  constexpr std::array<std::uint8_t, 64> lengths = MakeDistanceCodeLengths();
  std::array<std::uint8_t, 64> values{};
  unsigned code = 0;
  unsigned h = 0;
  for (unsigned length = 3; length <= 8; ++length) {
    std::array<unsigned, 64> group{};
    unsigned count = 0;
    for (; h + count < 64 && lengths[h + count] == length; ++count) group[count] = ReverseBits(code++, length);
    std::sort(group.begin(), group.begin() + count);
    for (unsigned i = 0; i < count; ++i) values[h + i] = static_cast<std::uint8_t>(group[i]);
    h += count;
    code <<= 1;
  }
  return values;
}
constexpr std::array<std::uint8_t, 64> DistanceCodeValues = MakeDistanceCodeValues();

static_assert(DistanceCodeValues[0] == 0 && DistanceCodeValues[1] == 2 && DistanceCodeValues[2] == 4 &&
              DistanceCodeValues[3] == 12);
static_assert(DistanceCodeValues[4] == 1 && DistanceCodeValues[11] == 30 && DistanceCodeValues[12] == 5 &&
              DistanceCodeValues[23] == 61 && DistanceCodeValues[24] == 3 && DistanceCodeValues[47] == 123);
static_assert(DistanceCodeValues[48] == 15 && DistanceCodeValues[63] == 255);

// Entry p: the high part whose word matches the low bits of p.
constexpr std::array<std::uint8_t, 256> MakeDistanceDecodeTable() {
  constexpr std::array<std::uint8_t, 64> lengths = MakeDistanceCodeLengths();
  std::array<std::uint8_t, 256> table{};
  for (unsigned h = 0; h < 64; ++h) {
    const unsigned step = 1u << lengths[h];
    for (unsigned p = DistanceCodeValues[h]; p < 256; p += step) table[p] = static_cast<std::uint8_t>(h);
  }
  return table;
}

}  // namespace

constexpr std::array<std::uint8_t, 64> DistanceCodeLengths = MakeDistanceCodeLengths();
constexpr std::array<std::uint8_t, 256> DistanceDecodeTable = MakeDistanceDecodeTable();

static_assert(DistanceDecodeTable[0x00] == 0 && DistanceDecodeTable[0x08] == 0 && DistanceDecodeTable[0x02] == 1 &&
              DistanceDecodeTable[0xFF] == 63 && DistanceDecodeTable[0x0F] == 48);

// ---- The tree --------------------------------------------------------------

namespace {

// Fills fastTable from the tree: every code of up to kLzFastBits bits fills
// the entries whose low bits are that code; paths still inside the tree after
// kLzFastBits bits keep the pair they reached. The walk is bounded by the
// depth, not by the tree's shape, so a tree with a loop fills it as well.
void BuildFastTable(LzHuffmanState& s) {
  struct Step {
    std::uint16_t pair;
    std::uint16_t code;  // the bits taken so far, first one lowest
    std::uint8_t depth;
  };
  Step stack[kLzFastBits + 1];
  std::size_t top = 0;
  stack[top++] = {static_cast<std::uint16_t>(s.nodeCount - 2), 0, 0};
  while (top != 0) {
    const Step step = stack[--top];
    const unsigned depth = step.depth + 1u;
    for (unsigned bit = 0; bit < 2; ++bit) {
      const std::uint16_t entry = s.nodeTable[step.pair + bit];
      const unsigned code = step.code | (bit << step.depth);
      if (IsLeaf(entry)) {
        const std::uint16_t value = FastLeaf(NodeSymbol(entry), depth);
        for (unsigned i = code; i < (1u << kLzFastBits); i += 1u << depth) s.fastTable[i] = value;
      } else if (depth == kLzFastBits) {
        s.fastTable[code] = entry;
      } else {
        // At most one pushed sibling waits per level, so the stack holds
        // no more than kLzFastBits + 1 steps.
        stack[top++] = {entry, static_cast<std::uint16_t>(code), static_cast<std::uint8_t>(depth)};
      }
    }
  }
}

}  // namespace

// An inner entry of N - 1 would name a pair that runs past the list, and a
// leaf above the largest symbol names no symbol. A tree whose inner entries
// form a loop is taken as it is: every step of a walk takes one bit, so a
// walk that goes round ends when the input does.
bool PrepareTree(LzHuffmanState& s) {
  const unsigned n = s.nodeCount;
  for (unsigned i = 0; i < n; ++i) {
    const unsigned v = s.nodeTable[i];
    if (v < n) {
      if (v == n - 1) return false;
    } else {
      if (v - n > kLargestSymbol) return false;
      s.nodeTable[i] = static_cast<std::uint16_t>(kLeafMark | (v - n));
    }
  }
  BuildFastTable(s);
  return true;
}

}  // namespace tavo::lz_huffman
