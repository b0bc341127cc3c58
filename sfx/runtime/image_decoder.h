// The decoder of the packing the extractor's image is stored in
// (sfx/packer/pack_image.h), for the entries that unpack the image and for
// the packing tool, which checks its work with the same code.
//
// The packing is LZ77 over the image, each of its decisions one bit coded
// by a binary range coder against an adaptive probability of its context,
// in the manner of the well-known LZMA layout, cut down to what pays on a
// program's image: the kind of the item before as the one state, one
// repeated distance, lengths 2 to 81 (a repeat's 1 to 80).
//
//   item       after a literal, a match or a repeat (the state s), and
//              after the byte b before it (0 at the start)
//   literal    isMatch[s][b] = 0, then the byte: 8 bits down a tree, one of
//              eight chosen by the top three bits of the byte before; after
//              a match or a repeat, down the tree that also sees the byte
//              at the last distance, until the first bit that differs
//   match      isMatch[s][b] = 1, isRepeat[s] = 0, the length, the distance:
//              its slot (6 bits down a tree chosen by the length, 2 or
//              more), then the bits below the slot's top two: up to slot 9
//              down reverse trees of their own, beyond as bits of equal
//              odds and the last two down one reverse tree (x86-64 code is
//              not aligned, AArch64 code by 4: these sizes of the model
//              packed the x86-64 extractor's image some 60 bytes smaller
//              than four lengths, trees to slot 13 and four bits, and the
//              AArch64 one 100 bytes)
//   repeat     isMatch[s][b] = 1, isRepeat[s] = 1, the length plus one (a
//              repeat may be one byte long); the distance is the last
//              match's
//   length     choice = 0: 2..9 in 3 bits; choice = 1, choice2 = 0: 10..17
//              in 3 bits; else 18..81 in 6 bits (a tree each)
//
// The stream is one byte 0, the coder's first four bytes, then as many as
// the items take. It holds no end: the image's size ends it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tavo::image_packing {

inline constexpr unsigned kMinMatch = 2;
inline constexpr unsigned kMaxMatch = 2 + 8 + 8 + 64 - 1;  // 81
inline constexpr unsigned kSlotStates = 2;                 // lengths 2, and 3 on
inline constexpr unsigned kEndTreeSlot = 10;              // slots below take their bits from trees
inline constexpr unsigned kFullDistances = 32;            // the distances those slots reach
inline constexpr unsigned kAlignBits = 2;
inline constexpr unsigned kLiteralContextBits = 3;       // of the byte before a literal

struct LengthModel {
  std::uint16_t choice, choice2;
  std::uint16_t low[8], mid[8], high[64];
};

// Every probability of the model: the odds of a 0, in 2048ths. (The byte
// before tells much of what comes: in code, an opcode's operand or the
// next opcode; some 130 bytes less of the extractor's image than by the
// state alone.)
struct Model {
  std::uint16_t isMatch[3][256];
  std::uint16_t isRepeat[3];
  std::uint16_t literal[1 << kLiteralContextBits][0x300];
  LengthModel matchLength, repeatLength;
  std::uint16_t slot[kSlotStates][64];
  std::uint16_t treeBits[kFullDistances - kEndTreeSlot];
  std::uint16_t align[1 << kAlignBits];
};

inline constexpr unsigned kProbabilityBits = 11;
inline constexpr std::uint16_t kEven = 1 << (kProbabilityBits - 1);
inline constexpr unsigned kAdaptShift = 4;
inline constexpr std::uint32_t kTop = 1u << 24;

// The range coder's reading side. Past the end of the stream it reads
// zeros, and notes it: a sound stream never needs to.
struct RangeDecoder {
  const std::uint8_t* in;
  const std::uint8_t* end;
  std::uint32_t range = 0xFFFFFFFFu;
  std::uint32_t code = 0;
  bool overrun = false;

  std::uint8_t Next() {
    if (in != end) return *in++;
    overrun = true;
    return 0;
  }
  void Start() {
    Next();
    for (int i = 0; i < 4; ++i) code = code << 8 | Next();
  }
  void Normalize() {
    if (range < kTop) {
      range <<= 8;
      code = code << 8 | Next();
    }
  }
  // Without a branch on the bit, which the odds rarely let a processor
  // foresee: the mask is all ones for a 1.
  unsigned Bit(std::uint16_t& probability) {
    const unsigned p = probability;
    const std::uint32_t bound = (range >> kProbabilityBits) * p;
    std::uint32_t mask = 0u - static_cast<std::uint32_t>(code >= bound);
    __asm__("" : "+r"(mask));  // a value, not a branch that small code would make of it
    range = bound + ((range - 2 * bound) & mask);
    code -= bound & mask;
    // 0: up by a 16th of what is left to certainty, rounded down; 1: down
    // by a 16th, rounded down (the 15 makes the shift of a negative round
    // that way).
    const int target = static_cast<int>(((1u << kProbabilityBits) & ~mask) | (((1u << kAdaptShift) - 1) & mask));
    probability = static_cast<std::uint16_t>(static_cast<int>(p) + ((target - static_cast<int>(p)) >> kAdaptShift));
    Normalize();
    return mask & 1;
  }
  // `bits` bits down a tree, the highest first.
  unsigned Tree(std::uint16_t* tree, unsigned bits) {
    unsigned symbol = 1;
    for (unsigned i = 0; i < bits; ++i) symbol = symbol << 1 | Bit(tree[symbol]);
    return symbol - (1u << bits);
  }
  // The same, the lowest bit first.
  unsigned ReverseTree(std::uint16_t* tree, unsigned bits) {
    unsigned symbol = 1, value = 0;
    for (unsigned i = 0; i < bits; ++i) {
      const unsigned bit = Bit(tree[symbol]);
      symbol = symbol << 1 | bit;
      value |= bit << i;
    }
    return value;
  }
  // Bits of equal odds, the highest first.
  unsigned Direct(unsigned bits) {
    unsigned value = 0;
    for (unsigned i = 0; i < bits; ++i) {
      range >>= 1;
      const std::uint32_t bit = code >= range ? 1 : 0;
      code -= range & (0u - bit);
      value = value << 1 | bit;
      Normalize();
    }
    return value;
  }
  unsigned Length(LengthModel& m) {
    if (Bit(m.choice) == 0) return kMinMatch + Tree(m.low, 3);
    if (Bit(m.choice2) == 0) return kMinMatch + 8 + Tree(m.mid, 3);
    return kMinMatch + 16 + Tree(m.high, 6);
  }
};

// Unpacks `packed` into the `size` bytes at `out`, with `model` as its
// working memory. False when the stream does not make them, or needs more
// than it holds.
inline bool DecodeImage(const std::uint8_t* packed, std::size_t packedSize, std::uint8_t* out, std::size_t size,
                        Model& model) {
  std::uint16_t* const probabilities = reinterpret_cast<std::uint16_t*>(&model);
  for (std::size_t i = 0; i < sizeof model / sizeof *probabilities; ++i) probabilities[i] = kEven;
  RangeDecoder coder{packed, packed + packedSize};
  coder.Start();
  std::size_t pos = 0;
  std::size_t last = 1;  // the last match's distance
  unsigned state = 0;    // the item before: 0 a literal, 1 a match, 2 a repeat
  while (pos < size) {
    const unsigned before = pos == 0 ? 0 : out[pos - 1];
    if (coder.Bit(model.isMatch[state][before]) == 0) {
      std::uint16_t* const literal = model.literal[before >> (8 - kLiteralContextBits)];
      unsigned symbol = 1;
      if (state != 0) {
        // Beside the byte at the last distance (behind a match, within the
        // output), until a bit differs.
        unsigned match = out[pos - last];
        do {
          const unsigned matchBit = (match >> 7) & 1;
          match <<= 1;
          const unsigned bit = coder.Bit(literal[((1 + matchBit) << 8) + symbol]);
          symbol = symbol << 1 | bit;
          if (bit != matchBit) break;
        } while (symbol < 0x100);
      }
      while (symbol < 0x100) symbol = symbol << 1 | coder.Bit(literal[symbol]);
      out[pos++] = static_cast<std::uint8_t>(symbol);
      state = 0;
      continue;
    }
    unsigned length;
    if (coder.Bit(model.isRepeat[state]) != 0) {
      length = coder.Length(model.repeatLength) - 1;
      state = 2;
    } else {
      length = coder.Length(model.matchLength);
      const unsigned slot = coder.Tree(model.slot[length - kMinMatch < kSlotStates ? length - kMinMatch : kSlotStates - 1], 6);
      std::size_t distance = slot;
      if (slot >= 4) {
        const unsigned bits = (slot >> 1) - 1;
        distance = (2 | (slot & 1)) << bits;
        if (slot < kEndTreeSlot) {
          distance += coder.ReverseTree(model.treeBits + distance - slot - 1, bits);
        } else {
          distance += coder.Direct(bits - kAlignBits) << kAlignBits;
          distance += coder.ReverseTree(model.align, kAlignBits);
        }
      }
      last = distance + 1;
      state = 1;
    }
    if (last > pos || length > size - pos) return false;
    for (const std::size_t stop = pos + length; pos != stop; ++pos) out[pos] = out[pos - last];
  }
  return !coder.overrun;
}

}  // namespace tavo::image_packing
