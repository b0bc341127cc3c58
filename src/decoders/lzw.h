// Methods 8 and 9: LZW in groups of codes, 9 bits up to a width limit, with a
// run-length stage for method 8.
//
// The code stream: codes 0..255 are literal bytes, 256 clears the table, 257
// and up are dictionary entries. While the width is n bits, codes come in
// groups of n bytes holding 8 codes each; a width change or a clear skips the
// rest of the group. The last group may be short and holds the whole codes
// that fit in it.
//
// Resume points and how a call moves between them:
//
//            Start ──(process the implied clear)──┐
//                                                 v
//   ┌──> get next code ──(group past the input)──> NeedGroupBytes
//   │         │                                       │ (more input)
//   │         │ <─────────────────────────────────────┘
//   │         v
//   │    room left? ──no──> CodePending
//   │         │ yes              │ (more room)
//   │         v <────────────────┘
//   │    process code: walk its chain onto stringStack, add an entry
//   │         v
//   │    emit stringStack ──(room ran out)──> EmitString / InRun
//   │         │                                   │ (more room)
//   └─────────┴───────────────────────────────────┘
//
// The stream ends at a group fetch that finds fewer than 2 bytes left with
// lastInput set, or at a bad code.
#pragma once

#include <cstddef>
#include <cstdint>

#include "decoders/decoder_call.h"

namespace tavo {

inline constexpr std::uint16_t kLzwClearCode = 256;
inline constexpr std::uint16_t kLzwFirstWidth = 9;
inline constexpr std::uint16_t kLzwMaxWidth = 13;
inline constexpr std::size_t kLzwTableSize = std::size_t{1} << kLzwMaxWidth;  // 8192
inline constexpr std::size_t kLzwStackSize = 8192;
inline constexpr std::size_t kLzwMaxGroup = kLzwMaxWidth;  // bytes in a group at the widest

enum class LzwResume : std::uint16_t {
  Start = 0,           // LzwInit ran; the first call processes an implied clear
  EmitString = 1,      // waits for room: stringStack still holds bytes to emit
  InRun = 2,           // waits for room: a run-length repeat is cut off
  NeedGroupBytes = 3,  // waits for input: a group straddles the end of the block
  CodePending = 4,     // waits for room: a code was read and is not processed yet
};

// Marks a codePosition that lies in carryBytes rather than in the input.
inline constexpr std::uint16_t kLzwInCarry = 0x8000;

struct LzwState {
  std::uint16_t stackDepth;      // bytes on stringStack not yet emitted
  std::uint16_t firstByte;       // first byte of the string decoded last
  std::uint16_t currentCode;     // the code read and not yet processed
  std::uint16_t previousCode;    // the code processed before it (kLzwNoCode after a clear)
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
  std::uint16_t codePosition;    // byte of the group holding the next code's first bit:
                                 // an offset from the input's front, or kLzwInCarry | index
  std::uint16_t nextGroupPosition;  // where the next group starts, from the input's front
  LzwResume resumePoint;
  std::uint16_t prefixTable[kLzwTableSize];  // an entry's string less its last byte
  std::uint8_t suffixTable[kLzwTableSize];   // an entry's last byte
  std::uint8_t stringStack[kLzwStackSize];   // grows down from the end: the string
                                             // to emit is stringStack[8192 - stackDepth ..]
  std::uint8_t carryBytes[kLzwMaxGroup];     // a group gathered across two blocks
  std::uint16_t carryCount;                  // bytes held in carryBytes
  std::uint16_t widthLimit;                  // as given to LzwInit (above 13 taken as 13)
};

static_assert(sizeof(LzwState) <= kWorkAreaSize, "LzwState must fit the work area");

// previousCode after a clear: no string yet, so a first code that is not a
// literal is refused as a bad code.
inline constexpr std::uint16_t kLzwNoCode = 0xFFFF;

// Start of a member: method 8 passes its width byte and 1, method 9 passes 13
// and 0. Touches only the fields it sets and the table entries 0..255.
void LzwInit(LzwState& state, std::uint16_t widthLimit, std::uint8_t runLengthOn);
DecodeResult LzwDecode(DecoderCall& call, LzwState& state);

}  // namespace tavo
