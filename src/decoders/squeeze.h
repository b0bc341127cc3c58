// Method 4: one Huffman tree sent in the stream, over bytes that then pass
// the 0x90 run-length stage of method 3.
//
// The stream: a 16-bit node count N (0 to 256), then N nodes of two signed
// 16-bit children, the child for a 0 bit first; node 0 is the root. A child
// c >= 0 names node c, a child c < 0 is a leaf for symbol ~c: 0..255 are
// bytes, 256 ends the stream. Then the codes, walked from the root one bit a
// step, first bit lowest in each byte. All numbers are little-endian.
//
// What real writers leave, and the decoder takes as an end: N = 0 for an
// empty stream; a member that stops inside the end code, or before it (the
// partial code is dropped); a run that goes past the header's expanded size
// (output stops at the limit given to SqueezeInit, the rest is dropped and
// the CRC decides). A node count above 256, a child naming a node past the
// table, or a leaf above 256 is damage: the stream ends there, as every
// decoder's stream ends at damage, and the member's CRC and size tell it;
// `ending` in the state block says which end it was.
//
// Resume points (SqueezePhase) and how the machine moves between them:
//
//   CountLow -> CountHigh -> Nodes -> Codes <-- (more input or room)
//                   |          |        |
//                   v          v        v
//   the end: N = 0, damage or a header cut short; in Codes, the end code,
//   the input run out with lastInput, or output that reaches the limit.
#pragma once

#include <cstddef>
#include <cstdint>

#include "decoders/decoder_call.h"

namespace tavo {

inline constexpr std::size_t kSqueezeMaxNodes = 256;
inline constexpr unsigned kSqueezeEndSymbol = 256;

// A limit for SqueezeInit that no member's expanded size goes past.
inline constexpr std::uint32_t kSqueezeNoLimit = 0xFFFFFFFFu;

// Bits looked up at once by the table from the root.
inline constexpr unsigned kSqueezeFastBits = 12;

// Where the next call goes on; the numbers are stored in `phase`.
enum class SqueezePhase : std::uint8_t {
  CountLow = 0,   // waits for input: the node count's low byte
  CountHigh = 1,  // waits for input: the node count's high byte
  Nodes = 2,      // waits for input: the rest of the node table
  Codes = 3,      // waits for input or room: the next code, from walkNode
};

// Why the stream ended, for whoever wants to say more than the CRC does.
enum class SqueezeEnding : std::uint8_t {
  NotYet = 0,        // the stream goes on
  EndCode = 1,       // the end code came
  InputRanOut = 2,   // the codes stopped short of the end code (any partial code dropped)
  ReachedLimit = 3,  // the output reached the limit; whatever followed was dropped
  EmptyTree = 4,     // N = 0: an empty stream
  Damaged = 5,       // N above 256, a bad child, or the header cut short
};

struct SqueezeState {
  // The nodes once read: a child below 0x8000 names a node, a leaf holds
  // 0x8000 + symbol.
  std::uint16_t nodeTable[kSqueezeMaxNodes][2];
  // The table from the root, indexed by the next kSqueezeFastBits stream
  // bits (next bit lowest), built when the node table is complete. An entry
  // with bit 15 set is a code no longer than kSqueezeFastBits: bits 0-8 the
  // symbol, bits 9-12 its length. An entry with bit 15 clear is the node
  // the walk stands on after kSqueezeFastBits bits.
  std::uint16_t fastTable[std::size_t{1} << kSqueezeFastBits];
  std::uint32_t limit;        // output stops here: the header's expanded size
  std::uint32_t produced;     // bytes written so far, never above limit
  std::uint16_t nodeCount;    // N
  std::uint16_t tableBytes;   // bytes of the node table read so far (Nodes)
  std::uint16_t walkNode;     // the node the next bit is taken at (Codes)
  std::uint16_t repeatCount;  // copies of runByte still to write
  std::uint8_t runByte;       // the last byte the run stage passed as itself
  std::uint8_t escapePending; // 1: a 0x90 came and its count has not
  std::uint8_t pendingByte;   // the count's low byte (CountHigh), a child's low byte (Nodes)
  std::uint8_t bitBuffer;     // bits taken in and not yet used, next in bit 0
  std::uint8_t bitCount;      // valid bits in bitBuffer, 0..8
  SqueezePhase phase;
  SqueezeEnding ending;
};
static_assert(sizeof(SqueezeState) <= kWorkAreaSize, "state block must fit the work area");

// Start of a member; `limit` is the header's expanded size. Sets every
// field the decoder reads before it writes it.
void SqueezeInit(SqueezeState& state, std::uint32_t limit);
DecodeResult SqueezeDecode(DecoderCall& call, SqueezeState& state);

}  // namespace tavo
