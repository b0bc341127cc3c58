#include "decoders/lz_huffman.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>

#include "decoders/lz_huffman_tables.h"
#include "platform/bytes.h"

namespace tavo {
namespace {

using Phase = LzHuffmanPhase;

// The state block's fields lie in their documented order, without gaps.
static_assert(offsetof(LzHuffmanState, nodeTable) == 8192 && offsetof(LzHuffmanState, nodeCount) == 9450 &&
              offsetof(LzHuffmanState, positionCount) == 9452 && offsetof(LzHuffmanState, bitBuffer) == 9454 &&
              offsetof(LzHuffmanState, pendingValue) == 9456 && offsetof(LzHuffmanState, phase) == 9458 &&
              offsetof(LzHuffmanState, bitCount) == 9459 && offsetof(LzHuffmanState, pendingCount) == 9460 &&
              offsetof(LzHuffmanState, fastTable) == 9462);

using lz_huffman::DistanceCodeLengths;
using lz_huffman::DistanceDecodeTable;
using lz_huffman::FastLength;
using lz_huffman::FastSymbol;
using lz_huffman::IsLeaf;
using lz_huffman::kEndSymbol;
using lz_huffman::kLargestSymbol;
using lz_huffman::kLengthBias;
using lz_huffman::kLeafMark;
using lz_huffman::NodeSymbol;
using lz_huffman::PrepareTree;

// ---- The distance's low bits -----------------------------------------------

// Low bits of a distance for a match that starts at position p (60 plus the
// bytes written before it): 0 below 64, then one more per doubling, 7 from
// 4096 on.
[[gnu::always_inline]] constexpr unsigned LowBitCount(std::size_t p) {
  const int width = static_cast<int>(std::bit_width(p)) - 6;
  return static_cast<unsigned>(std::clamp(width, 0, 7));
}
static_assert(LowBitCount(63) == 0 && LowBitCount(64) == 1 && LowBitCount(127) == 1 && LowBitCount(128) == 2 &&
              LowBitCount(4095) == 6 && LowBitCount(4096) == 7 && LowBitCount(65535) == 7);

// ---- Fast path limits ------------------------------------------------------

// A turn of the fast loop starts with at least kFastInput bytes of input, so
// that the bit buffer refills with one 8-byte load, and some room. It writes
// what the exact path writes in that room: a literal while there is room, a
// match only when the room holds more than its length. A match is copied in
// 8-byte steps when the room also holds their overrun (kCopyOverrun).
constexpr std::size_t kFastInput = 8;
constexpr std::size_t kMaxMatch = kLargestSymbol - kLengthBias;
constexpr std::size_t kCopyOverrun = 8;
static_assert(kMaxMatch == 255);
// After a refill the buffer holds at least 56 bits; the longest distance
// (8 + 7 bits) must fit in what a table lookup leaves.
constexpr unsigned kRefilledBits = 56;
constexpr unsigned kLongestDistance = 8 + 7;
static_assert(kLzFastBits + kLongestDistance <= kRefilledBits);

// ---- One call --------------------------------------------------------------

// The working copy of the state for one call.
struct Work {
  const std::uint8_t* in;
  const std::uint8_t* inEnd;
  std::uint8_t* outBegin;
  std::uint8_t* out;
  std::uint8_t* outEnd;
  std::size_t startPosition;  // positionCount at the start of the call
  std::uint32_t bits;
  unsigned bitCount;
  Phase phase;
  std::uint16_t pendingValue;
  std::uint16_t pendingCount;
  bool lastInput;
  bool padded;  // a zero byte stood in for missing input
};

enum class Exit { Suspend, Finish };

std::size_t InputLeft(const Work& w) { return static_cast<std::size_t>(w.inEnd - w.in); }
std::size_t RoomLeft(const Work& w) { return static_cast<std::size_t>(w.outEnd - w.out); }

// Adds the next byte above the bits held; with the input run out and no
// more to come, a zero byte stands in. False when the call must wait.
bool TakeDistanceByte(Work& w) {
  if (w.in != w.inEnd) {
    w.bits |= static_cast<std::uint32_t>(*w.in++) << w.bitCount;
  } else if (w.lastInput) {
    w.padded = true;
  } else {
    return false;
  }
  w.bitCount += 8;
  return true;
}

// Copies `length` bytes from `distance` back, one after the other in
// increasing order, so that a distance below the length repeats the last
// `distance` bytes. Bytes before the call's first output byte come from the
// window. With kOverrun the copy may write up to 7 bytes past the match
// (the caller leaves that much room); the bytes there are rewritten later.
template <bool kOverrun>
std::uint8_t* CopyMatch(std::uint8_t* out, const std::uint8_t* outBegin, const std::uint8_t* window,
                        std::size_t distance, std::size_t length) {
  const auto written = static_cast<std::size_t>(out - outBegin);
  if (distance > written) {
    const std::size_t back = distance - written;  // bytes from the window's end
    const std::uint8_t* from = window + kLzHistorySize - back;
    const std::size_t fromWindow = std::min(length, back);
    if constexpr (kOverrun) {
      // In 8-byte steps without reading past the window: the last step
      // ends at the last byte wanted, or at the window's end when a whole
      // word of it is left.
      if (fromWindow >= 8) {
        for (std::size_t i = 0; i + 8 < fromWindow; i += 8) std::memcpy(out + i, from + i, 8);
        std::memcpy(out + fromWindow - 8, from + fromWindow - 8, 8);
      } else if (back >= 8) {
        std::memcpy(out, from, 8);
      } else {
        for (std::size_t i = 0; i < fromWindow; ++i) out[i] = from[i];
      }
    } else {
      std::memcpy(out, from, fromWindow);
    }
    out += fromWindow;
    length -= fromWindow;
    if (length == 0) return out;
  }
  const std::uint8_t* from = out - distance;
  if (distance == 1) {
    std::memset(out, *from, length);
    return out + length;
  }
  if (distance >= 8) {
    if constexpr (kOverrun) {
      std::uint8_t* const end = out + length;
      while (out < end) {
        std::memcpy(out, from, 8);
        out += 8;
        from += 8;
      }
      return end;
    } else {
      for (; length >= 8; length -= 8, out += 8, from += 8) std::memcpy(out, from, 8);
    }
  }
  for (; length != 0; --length) *out++ = *from++;
  return out;
}

// The fast loop: runs from a new symbol while input is above its limit and
// there is room, and leaves at a new symbol, inside a walk that ran out of
// word refills (SymbolWalk), at a match the room cannot take yet
// (MatchNeedsRoom), before a distance that ran out of refills
// (DistancePrefix), or at the end symbol. It keeps a 64-bit bit buffer and,
// on leaving, gives back the whole bytes it took in but did not use, so that
// the state is again at most 16 bits of buffer in front of the unconsumed
// input.
Exit FastLoop(Work& w, LzHuffmanState& s) {
  const std::uint8_t* in = w.in;
  const std::uint8_t* const fastBegin = in;
  std::uint8_t* out = w.out;
  std::uint64_t bits = w.bits;
  unsigned bitCount = w.bitCount;
  const std::uint16_t* const nodes = s.nodeTable;
  const std::uint16_t* const table = s.fastTable;
  constexpr std::uint64_t kFastMask = (std::uint64_t{1} << kLzFastBits) - 1;
  Exit exit = Exit::Suspend;
  Phase phase = Phase::NewSymbol;
  std::uint16_t pending = 0;

  // (Inlined by force: the extractor is built for size, which would make
  // calls of these in the loop.)
  auto inputLeft = [&]() __attribute__((always_inline)) { return static_cast<std::size_t>(w.inEnd - in); };
  // Tops the buffer up to 56..63 bits with one load; bits above the count
  // may hold the next byte's low bits, the same ones the next load puts there.
  auto refill = [&]() __attribute__((always_inline)) {
    bits |= Le64(in) << bitCount;
    in += (63 - bitCount) >> 3;
    bitCount |= kRefilledBits;
  };

  while (inputLeft() >= kFastInput && out != w.outEnd) {
    refill();
    std::uint16_t entry = table[bits & kFastMask];
    unsigned symbol;
    if (IsLeaf(entry)) {
      const unsigned length = FastLength(entry);
      bits >>= length;
      bitCount -= length;
      symbol = FastSymbol(entry);
    } else {
      bits >>= kLzFastBits;
      bitCount -= kLzFastBits;
      std::uint16_t pair = entry;
      for (;;) {
        if (bitCount == 0) {
          if (inputLeft() < kFastInput) {
            phase = Phase::SymbolWalk;
            pending = pair;
            break;
          }
          refill();
        }
        entry = nodes[pair + (bits & 1u)];
        bits >>= 1;
        --bitCount;
        if (IsLeaf(entry)) break;
        pair = entry;
      }
      if (phase != Phase::NewSymbol) break;
      symbol = NodeSymbol(entry);
    }
    if (symbol < kEndSymbol) {
      *out++ = static_cast<std::uint8_t>(symbol);
      // Literals come in runs: a second one from the same refill, when the
      // buffer still holds a table's worth of bits (it does after any code
      // the table resolved: 56 - 12 bits are left).
      if (bitCount >= kLzFastBits && out != w.outEnd) {
        entry = table[bits & kFastMask];
        if ((entry & (kLeafMark | 0x100u)) == kLeafMark) {  // a literal
          const unsigned length = FastLength(entry);
          bits >>= length;
          bitCount -= length;
          *out++ = static_cast<std::uint8_t>(entry);
        }
      }
      continue;
    }
    if (symbol == kEndSymbol) {
      exit = Exit::Finish;
      break;
    }
    const unsigned length = symbol - kLengthBias;
    const auto room = static_cast<std::size_t>(w.outEnd - out);
    if (room <= length) {
      phase = Phase::MatchNeedsRoom;
      pending = static_cast<std::uint16_t>(length);
      break;
    }
    if (bitCount < kLongestDistance) {
      if (inputLeft() < kFastInput) {
        phase = Phase::DistancePrefix;
        pending = static_cast<std::uint16_t>(length);
        break;
      }
      refill();
    }
    const unsigned high = DistanceDecodeTable[bits & 0xFFu];
    bits >>= DistanceCodeLengths[high];
    bitCount -= DistanceCodeLengths[high];
    const unsigned lowCount = LowBitCount(w.startPosition + static_cast<std::size_t>(out - w.outBegin));
    const unsigned low = static_cast<unsigned>(bits) & ((1u << lowCount) - 1);
    bits >>= lowCount;
    bitCount -= lowCount;
    const std::size_t distance = (std::size_t{high} << lowCount) + low + 1;
    out = room >= length + kCopyOverrun ? CopyMatch<true>(out, w.outBegin, s.window, distance, length)
                                        : CopyMatch<false>(out, w.outBegin, s.window, distance, length);
  }

  // Give back the whole bytes taken in but not used; never more than this
  // loop took, so the bits carried in from before stay in the buffer.
  const std::size_t giveBack = std::min<std::size_t>(static_cast<std::size_t>(in - fastBegin), bitCount / 8);
  in -= giveBack;
  bitCount -= static_cast<unsigned>(giveBack * 8);
  w.bits = static_cast<std::uint32_t>(bits & ((std::uint64_t{1} << bitCount) - 1));
  w.bitCount = bitCount;
  w.in = in;
  w.out = out;
  w.phase = phase;
  if (phase != Phase::NewSymbol) w.pendingValue = pending;
  return exit;
}

// The exact, resumable path: one switch on the resume point, each case
// either makes progress or leaves.
Exit Run(Work& w, LzHuffmanState& s) {
  auto outOfInput = [&w] { return w.lastInput ? Exit::Finish : Exit::Suspend; };
  for (;;) {
    switch (w.phase) {
      case Phase::NodeCountLow:
        if (w.in == w.inEnd) return outOfInput();
        w.pendingCount = *w.in++;
        w.phase = Phase::NodeCountHigh;
        [[fallthrough]];

      case Phase::NodeCountHigh: {
        if (w.in == w.inEnd) return outOfInput();
        const auto count = static_cast<std::uint16_t>((w.pendingCount & 0xFFu) | (unsigned{*w.in++} << 8));
        s.nodeCount = count;
        if (count < 2 || count > kLzMaxNodes) return Exit::Finish;
        w.pendingCount = count;
        w.phase = Phase::NodeWidth;
        [[fallthrough]];
      }

      case Phase::NodeWidth: {
        if (w.in == w.inEnd) return outOfInput();
        const unsigned width = *w.in++;
        if (width == 0 || width > 16) return Exit::Finish;
        w.pendingValue = static_cast<std::uint16_t>(width << 8);
        w.pendingCount = s.nodeCount;
        w.bits = 0;
        w.bitCount = 0;
        w.phase = Phase::NodeList;
        [[fallthrough]];
      }

      case Phase::NodeList: {
        const unsigned width = w.pendingValue >> 8;
        if (width == 0 || width > 16 || s.nodeCount < 2 || s.nodeCount > kLzMaxNodes ||
            w.pendingCount > s.nodeCount)
          return Exit::Finish;  // not a state this decoder leaves
        const std::uint32_t mask = (std::uint32_t{1} << width) - 1;
        while (w.pendingCount != 0) {
          while (w.bitCount < width) {
            if (w.in == w.inEnd) return outOfInput();
            w.bits |= static_cast<std::uint32_t>(*w.in++) << w.bitCount;
            w.bitCount += 8;
          }
          s.nodeTable[s.nodeCount - w.pendingCount] = static_cast<std::uint16_t>(w.bits & mask);
          w.bits >>= width;
          w.bitCount -= width;
          --w.pendingCount;
        }
        if (!PrepareTree(s)) return Exit::Finish;
        std::memset(s.window, ' ', kLzHistorySize);
        // The coded items start right behind the list; on a byte boundary
        // the next byte is taken in when there is one.
        if (w.bitCount == 0 && w.in != w.inEnd) {
          w.bits = *w.in++;
          w.bitCount = 8;
        }
        w.pendingCount = static_cast<std::uint16_t>(s.nodeCount - 2);
        w.phase = Phase::NewSymbol;
        continue;
      }

      case Phase::NewSymbol:
        if (RoomLeft(w) == 0) return Exit::Suspend;
        if (InputLeft(w) >= kFastInput) {
          // Back to the top whatever phase it left at: at NewSymbol, either
          // the room is used up or the input is short of the fast limit.
          if (FastLoop(w, s) == Exit::Finish) return Exit::Finish;
          continue;
        }
        w.pendingValue = static_cast<std::uint16_t>(s.nodeCount - 2);
        w.phase = Phase::SymbolWalk;
        [[fallthrough]];

      case Phase::SymbolWalk: {
        std::uint16_t pair = w.pendingValue;
        if (pair + 1u >= s.nodeCount || s.nodeCount > kLzMaxNodes) return Exit::Finish;
        std::uint16_t entry;
        // One bit per step: a walk round a loop of the tree ends with the input.
        for (;;) {
          if (w.bitCount == 0) {
            const std::size_t left = InputLeft(w);
            if (left == 0) {
              w.pendingValue = pair;
              return outOfInput();
            }
            if (left >= 2) {
              w.bits = Le16(w.in);
              w.in += 2;
              w.bitCount = 16;
            } else {
              w.bits = *w.in++;
              w.bitCount = 8;
            }
          }
          entry = s.nodeTable[pair + (w.bits & 1u)];
          w.bits >>= 1;
          --w.bitCount;
          if (IsLeaf(entry)) break;
          pair = entry;
        }
        const unsigned symbol = NodeSymbol(entry);
        if (symbol < kEndSymbol) {
          *w.out++ = static_cast<std::uint8_t>(symbol);
          w.phase = Phase::NewSymbol;
          if (w.out == w.outEnd) return Exit::Suspend;
          continue;
        }
        if (symbol == kEndSymbol) return Exit::Finish;
        w.pendingValue = static_cast<std::uint16_t>(symbol - kLengthBias);
        w.phase = Phase::MatchNeedsRoom;
        [[fallthrough]];
      }

      case Phase::MatchNeedsRoom:
        if (w.pendingValue > kMaxMatch) return Exit::Finish;  // not a state this decoder leaves
        if (RoomLeft(w) <= w.pendingValue) return Exit::Suspend;
        w.phase = Phase::DistancePrefix;
        [[fallthrough]];

      case Phase::DistancePrefix: {
        if (w.pendingValue > kMaxMatch) return Exit::Finish;
        if (w.bitCount < 8 && !TakeDistanceByte(w)) return Exit::Suspend;
        const unsigned high = DistanceDecodeTable[w.bits & 0xFFu];
        w.bits >>= DistanceCodeLengths[high];
        w.bitCount -= DistanceCodeLengths[high];
        const unsigned lowCount = LowBitCount(w.startPosition + static_cast<std::size_t>(w.out - w.outBegin));
        w.pendingCount = static_cast<std::uint16_t>(w.pendingValue | (lowCount << 8));
        w.pendingValue = static_cast<std::uint16_t>(high);
        w.phase = Phase::DistanceLowBits;
        [[fallthrough]];
      }

      case Phase::DistanceLowBits: {
        const unsigned lowCount = (w.pendingCount >> 8) & 7u;
        const unsigned length = w.pendingCount & 0xFFu;
        const unsigned high = w.pendingValue & 63u;
        // The room was checked before the distance; a later call with less
        // room than the decoder needs waits rather than write past it.
        if (length >= RoomLeft(w)) return Exit::Suspend;
        if (w.bitCount < lowCount && !TakeDistanceByte(w)) return Exit::Suspend;
        const unsigned low = w.bits & ((1u << lowCount) - 1);
        w.bits >>= lowCount;
        w.bitCount -= lowCount;
        const std::size_t distance = (std::size_t{high} << lowCount) + low + 1;
        w.out = CopyMatch<false>(w.out, w.outBegin, s.window, distance, length);
        w.pendingCount = static_cast<std::uint16_t>(s.nodeCount - 2);
        w.phase = Phase::NewSymbol;
        // Once zero bytes have stood in for missing input, what follows is
        // padding, not data: it must not start another symbol. Without this,
        // a tree whose all-zero path is a match would copy for ever, and the
        // padding could decode into literals that were never sent.
        if (w.padded) return Exit::Finish;
        continue;
      }

      default:
        return Exit::Finish;  // a resume point this decoder never stores
    }
  }
}

std::uint16_t AddPosition(std::uint16_t positionCount, std::size_t written) {
  return static_cast<std::uint16_t>(std::min<std::size_t>(std::size_t{positionCount} + written, 0xFFFF));
}

}  // namespace

void LzHuffmanInit(LzHuffmanState& state) {
  state.phase = Phase::NodeCountLow;
  state.bitCount = 0;
  state.pendingCount = 0;
  state.nodeCount = 0;
  state.positionCount = kLzStartPosition;
}

DecodeResult LzHuffmanDecode(DecoderCall& call, LzHuffmanState& state) {
  Work w;
  w.in = call.input.data();
  w.inEnd = w.in + call.input.size();
  w.outBegin = call.output.data();
  w.out = w.outBegin;
  w.outEnd = w.out + call.output.size();
  w.startPosition = state.positionCount;
  w.bitCount = state.bitCount;
  w.bits = w.bitCount == 0 ? 0 : state.bitBuffer & ((std::uint32_t{1} << w.bitCount) - 1);
  w.phase = state.phase;
  w.pendingValue = state.pendingValue;
  w.pendingCount = state.pendingCount;
  w.lastInput = call.lastInput;
  w.padded = false;

  const Exit exit = w.bitCount > 16 ? Exit::Finish : Run(w, state);

  const auto written = static_cast<std::size_t>(w.out - w.outBegin);
  call.consumed = static_cast<std::size_t>(w.in - call.input.data());
  call.written = written;
  state.positionCount = AddPosition(state.positionCount, written);
  if (exit == Exit::Finish) return DecodeResult::StreamEnded;

  // Bring the window up to date: the last 8192 bytes of the old window and
  // this call's output.
  if (written >= kLzHistorySize) {
    std::memcpy(state.window, w.out - kLzHistorySize, kLzHistorySize);
  } else if (written != 0) {
    std::memmove(state.window, state.window + written, kLzHistorySize - written);
    std::memcpy(state.window + kLzHistorySize - written, w.outBegin, written);
  }
  state.bitBuffer = static_cast<std::uint16_t>(w.bits);
  state.bitCount = static_cast<std::uint8_t>(w.bitCount);
  state.phase = w.phase;
  state.pendingValue = w.pendingValue;
  state.pendingCount = w.pendingCount;
  return DecodeResult::CallAgain;
}

}  // namespace tavo
