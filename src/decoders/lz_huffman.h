// Method 11: LZ77 over an 8192-byte history with one Huffman tree.
//
// The stream: a 16-bit node count N, an 8-bit node width w, N node entries of
// w bits, then coded items until the end symbol. Entry v < N is an inner node
// naming the pair (v, v + 1); v >= N is a leaf for symbol v - N. The root is
// the pair (N - 2, N - 1). Symbols 0..255 are literals, 256 ends the stream,
// 257..509 are matches of length symbol - 254, each followed by a distance:
// a 6-bit high part under a fixed prefix code, then 0..7 low bits, their
// count growing with the bytes written so far.
//
// Resume points (LzHuffmanPhase) and how the machine moves between them:
//
//   NodeCountLow -> NodeCountHigh -> NodeWidth -> NodeList
//        |                                          |
//        |                                          v
//        |          +------------------------> NewSymbol <------------+
//        |          |                          |       ^              |
//        |     (literal)                       v       |              |
//        |          +------------------- SymbolWalk    |              |
//        |                                     | (match length)       |
//        |                                     v       |              |
//        |                              MatchNeedsRoom |              |
//        |                                     v       |              |
//        |                              DistancePrefix |              |
//        |                                     v       |              |
//        |                              DistanceLowBits+--(copied)----+
//        v
//   any phase: the end symbol, input run out with lastInput, or a malformed
//   header or tree ends the stream.
#pragma once

#include <cstddef>
#include <cstdint>

#include "decoders/decoder_call.h"

namespace tavo {

inline constexpr std::size_t kLzHistorySize = 8192;
inline constexpr std::size_t kLzMaxNodes = 629;
inline constexpr std::uint16_t kLzStartPosition = 60;  // positionCount at the start of a member

// Bits looked up at once by the fast path's table.
inline constexpr unsigned kLzFastBits = 12;

// Where the next call goes on; the numbers are stored in `phase`.
enum class LzHuffmanPhase : std::uint8_t {
  NodeCountLow = 0,     // waits for input: the first byte of the node count
  NodeCountHigh = 1,    // waits for input: the second byte of the node count
  NodeWidth = 2,        // waits for input: the node width byte
  NodeList = 3,         // waits for input: the rest of the node list
  SymbolWalk = 4,       // waits for input: a symbol whose walk has begun
  NewSymbol = 5,        // waits for room: the next symbol, from the root pair
  MatchNeedsRoom = 6,   // waits for room: a match of known length
  DistancePrefix = 7,   // waits for input: the distance's high part
  DistanceLowBits = 8,  // waits for input: the distance's low bits
};

struct LzHuffmanState {
  // The 8192 bytes written before the current call's first output byte,
  // oldest first; spaces at the start of a member.
  std::uint8_t window[kLzHistorySize];
  // The node entries once the list is complete: an inner entry keeps its
  // value v (< N), a leaf holds 0x8000 + symbol.
  std::uint16_t nodeTable[kLzMaxNodes];
  std::uint16_t nodeCount;      // N
  std::uint16_t positionCount;  // 60 + bytes written, stopping at 65535
  std::uint16_t bitBuffer;      // bits taken in and not yet used, next in bit 0
  std::uint16_t pendingValue;   // by phase: w << 8 (NodeList), the pair (SymbolWalk),
                                // L (MatchNeedsRoom, DistancePrefix), h (DistanceLowBits)
  LzHuffmanPhase phase;
  std::uint8_t bitCount;        // valid bits in bitBuffer, 0..16
  std::uint16_t pendingCount;   // by phase: first count byte (NodeCountHigh), N (NodeWidth),
                                // entries left (NodeList), the root pair (SymbolWalk,
                                // NewSymbol), L | n << 8 (DistanceLowBits)

  // Behind the fields above: the fast path's lookup table, built when the
  // node list is complete and indexed by the next kLzFastBits stream bits
  // (next bit lowest). An entry with bit 15 set is a symbol whose code is
  // no longer than kLzFastBits: bits 0-8 the symbol, bits 9-12 its code
  // length. An entry with bit 15 clear is a longer code: the walk goes on,
  // after kLzFastBits bits, from the pair the entry names.
  std::uint16_t fastTable[std::size_t{1} << kLzFastBits];
};
static_assert(sizeof(LzHuffmanState) <= kWorkAreaSize, "state block must fit the work area");

void LzHuffmanInit(LzHuffmanState& state);
DecodeResult LzHuffmanDecode(DecoderCall& call, LzHuffmanState& state);

}  // namespace tavo
