// Methods 8 and 9: LZW in groups of codes, 9 bits up to a width limit, with a
// run-length stage for method 8.
//
// The code stream: codes 0..255 are literal bytes, 256 clears the table, 257
// and up are dictionary entries. While the width is n bits, codes come in
// groups of n bytes holding 8 codes each; a width change or a clear skips the
// rest of the group. The last group may be short and holds the whole codes
// that fit in it.
//
// Strings are not built by walking the prefix chain. Every string the decoder
// writes goes into a window of recent output that the host lends it (see
// LzwWindow), and each entry remembers where its string stands there and how
// long it is; a code's string is then one copy from the window. An entry
// whose string has slid out of the window is written back to front by its
// chain, straight into the window, and found there from then on. The prefix
// and suffix tables are kept for that, in the state block. (Copies come from
// the place an entry was made, not from its latest use: older bytes are
// settled in the cache, where a copy from bytes just stored would wait.)
//
// Resume points and how a call moves between them. A call passes what the
// window holds into the room before it decodes more, and returns when the
// room is used up or every presented byte is consumed:
//
//   NeedWidth ──(method 8: the width byte, the stream's first)──> Start
//   Start ──(the implied clear)──> EmitString
//
//   EmitString, InRun ─── pass the window's bytes; when the room is used up,
//        │                return (InRun: inside a repeat); else decode ahead,
//        │                codes into the window, and pass again
//        ├──(a group runs past the input)──> NeedGroupBytes
//        └──(the stream ends)──────────────> Draining
//
//   NeedGroupBytes ─── pass the window's bytes, then complete the group in
//        │             carryBytes from the new input (all of it, when short)
//        ├──(complete)──> EmitString
//        └──(the stream ends)──> Draining
//
//   Draining ─── pass what the window still holds; once it is empty the
//                stream has ended
//
// The stream ends at a group fetch that finds fewer than 2 bytes left with
// lastInput set, or at a bad code; what the window holds is passed on first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "decoders/decoder_call.h"

namespace tavo {

inline constexpr std::uint16_t kLzwClearCode = 256;
inline constexpr std::uint16_t kLzwFirstWidth = 9;
inline constexpr std::uint16_t kLzwMaxWidth = 13;
inline constexpr std::size_t kLzwTableSize = std::size_t{1} << kLzwMaxWidth;  // 8192
inline constexpr std::size_t kLzwMaxGroup = kLzwMaxWidth;  // bytes in a group at the widest

enum class LzwResume : std::uint16_t {
  Start = 0,           // LzwInit ran; the first call processes an implied clear
  EmitString = 1,      // waits for room: the window holds bytes not yet passed on
  InRun = 2,           // waits for room: a run-length repeat is cut off
  NeedGroupBytes = 3,  // waits for input: a group straddles the end of the block
  Draining = 4,        // the stream has ended; the window still holds bytes for the room
  NeedWidth = 5,       // LzwRleInit ran; the first byte is the width limit
};

// A method-8 stream with no width byte, or one above 13, is refused; widthLimit
// then holds the byte, or this for none at all.
inline constexpr std::uint16_t kLzwNoWidth = 0xFFFF;

// The window's geometry. Its bytes begin with the 256 byte values (each
// literal's string) and 16 bytes that word-wide copies may read past them;
// decoded output follows from kLzwWindowData. When the output reaches
// kLzwWindowSlideAt, the newest kLzwWindowKeep bytes (and whatever is not yet
// passed on) move down to kLzwWindowData.
inline constexpr std::size_t kLzwWindowData = 256 + 16;
inline constexpr std::size_t kLzwWindowKeep = std::size_t{64} << 10;
inline constexpr std::size_t kLzwAhead = 4096;            // output decoded ahead of the room, at most
inline constexpr std::size_t kLzwLongestString = 7936;    // code 8191's string at most; see lzw.cpp
inline constexpr std::size_t kLzwWindowBytes = kLzwWindowData + 2 * kLzwWindowKeep + kLzwAhead + kLzwLongestString + 32;
inline constexpr std::size_t kLzwWindowSlideAt = kLzwWindowBytes - kLzwLongestString - 32;

// An entry of the window: where the string stands (an index into
// the window's bytes) shifted up by kLzwLengthBits, and how many bytes it
// has. Once the string slid out of the window, the place is all ones
// (kLzwGone) and the length stays.
using LzwEntry = std::uint32_t;
inline constexpr unsigned kLzwLengthBits = 13;
inline constexpr LzwEntry kLzwLengthMask = (1u << kLzwLengthBits) - 1;
inline constexpr LzwEntry kLzwGone = ~kLzwLengthMask;
static_assert(kLzwLongestString <= kLzwLengthMask && kLzwWindowBytes < (kLzwGone >> kLzwLengthBits));
constexpr LzwEntry LzwEntryOf(std::uint32_t at, std::uint32_t length) { return at << kLzwLengthBits | length; }

// Memory the host lends the decoder beside the work area. It holds nothing
// that must survive a member: the first call after LzwInit sets it up.
struct LzwWindow {
  LzwEntry entries[kLzwTableSize];
  std::uint8_t bytes[kLzwWindowBytes];
};
inline constexpr std::size_t kLzwWindowSize = sizeof(LzwWindow);

struct LzwState {
  std::uint16_t previousCode;    // the code processed last (kLzwNoCode after a clear)
  std::uint16_t runByte;         // the byte a run repeats
  std::uint8_t runLengthOn;      // 1: method 8, the run-length stage follows LZW
  std::uint16_t repeatCount;     // copies of runByte still to emit
  std::uint16_t escapePending;   // a 0x90 came out of LZW and its count has not
  std::uint16_t codeWidth;       // bits per code now
  std::uint16_t largestCode;     // largest code of this width (or tableLimit at the limit)
  std::uint16_t tableLimit;      // 1 << widthLimit: no entry is made at or past it
  std::uint16_t groupEnd;        // bit offsets below it begin a whole code of the group
  std::uint16_t bitOffset;       // offset of the next code in the group, in bits
  std::uint16_t nextFreeCode;    // the code the next entry takes
  std::uint16_t groupBytes;      // bytes the current group took from the input's front
  std::uint8_t groupInCarry;     // 1: the current group is the one in carryBytes, else
                                 // it starts at the input's front
  LzwResume resumePoint;
  std::uint32_t fill;            // the window's bytes end here
  std::uint32_t passed;          // bytes of the window below this are passed on
  std::uint32_t previousLength;  // the length of previousCode's string, the last
                                 // bytes of the window
  LzwWindow* window;
  std::uint16_t prefixTable[kLzwTableSize];  // the code of an entry's string less its last byte
  std::uint8_t suffixTable[kLzwTableSize];   // an entry's last byte
  std::uint8_t carryBytes[kLzwMaxGroup];     // a group gathered across two blocks
  std::uint16_t carryCount;                  // bytes held in carryBytes
  std::uint16_t widthLimit;                  // as given to LzwInit, or read from the stream
                                             // (after a refusal: the byte, or kLzwNoWidth)
};

static_assert(sizeof(LzwState) <= kWorkAreaSize, "LzwState must fit the work area");

// previousCode after a clear: no string yet, so a first code that is not a
// literal is refused as a bad code.
inline constexpr std::uint16_t kLzwNoCode = 0xFFFF;

// Views lent memory as a window; it must hold kLzwWindowSize bytes, aligned
// as the work area is.
inline LzwWindow& LzwWindowIn(std::span<std::uint8_t> memory) {
  static_assert(alignof(LzwWindow) <= kWorkAreaAlignment);
  return *std::launder(reinterpret_cast<LzwWindow*>(memory.data()));
}

// Start of a member whose codes begin at once: method 9 passes 13 and 0.
// Touches only the fields it sets; the window is set up by the first call.
void LzwInit(LzwState& state, LzwWindow& window, std::uint16_t widthLimit, std::uint8_t runLengthOn);
// Start of a method-8 member: the decoder takes the width limit from the
// stream's first byte, and refuses the stream when there is none or it is
// above 13.
void LzwRleInit(LzwState& state, LzwWindow& window);
DecodeResult LzwDecode(DecoderCall& call, LzwState& state);

// The decoding loop comes in two forms that give the same output: code by
// code, or a group at a time (its codes taken out of its bytes first, then
// expanded). The second is the WebAssembly build's, where it takes 13 to
// 16 % less time (bench/web.sh); natively the first is 7 to 9 % faster
// (bench/lzw_bench.cpp, which runs both). LzwDecode runs the build's.
enum class LzwLoop : std::uint8_t { ByCode, ByGroup };
// The self-extractor's build and the WebAssembly one have only their own
// (code of the other, even unused, changes what the compiler inlines, and
// so the self-extractor's file); the host's native build has both, for the
// tests.
#if defined(__wasm__)
inline constexpr LzwLoop kLzwLoop = LzwLoop::ByGroup;
#define TAVO_LZW_GROUP_LOOP 1
#define TAVO_LZW_BOTH_LOOPS 0
#elif defined(TAVO_EXTRACTOR_ONLY)
inline constexpr LzwLoop kLzwLoop = LzwLoop::ByCode;
#define TAVO_LZW_GROUP_LOOP 0
#define TAVO_LZW_BOTH_LOOPS 0
#else
inline constexpr LzwLoop kLzwLoop = LzwLoop::ByCode;
#define TAVO_LZW_GROUP_LOOP 1
#define TAVO_LZW_BOTH_LOOPS 1
#endif
#if TAVO_LZW_BOTH_LOOPS
// LzwDecode with the loop named, for the tests, which run both.
DecodeResult LzwDecodeWith(DecoderCall& call, LzwState& state, LzwLoop loop);
#endif

}  // namespace tavo
