// Method 10: LZW with adaptive literal coding and reuse of old entries.
//
// The dictionary starts empty (literals are a symbol kind of their own), codes
// grow from 1 to 13 bits, symbols are sent with a kind bit (flagged mode) or
// in the code width alone (plain mode) depending on how many of the last 500
// symbols were codes, and a full dictionary replaces the entry with the
// lowest age. Decoded bytes pass through a 0x90 run-length stage.
//
// Resume points (what the next call waits for):
//
//   NextSymbol --flagged--> NeedKindBit --> NeedValue --+--> (value done)
//        |                                  ^  |        |
//        +--plain---------------------------+  +--> NeedMiddleByte --> NeedLastBits
//                                                                         |
//   (value done) --> StringPending <--> RepeatPending                     |
//        ^                |                                               |
//        +----------------+--(string emitted, dictionary updated)--> NextSymbol
//
// NeedKindBit, NeedValue, NeedMiddleByte and NeedLastBits wait for input;
// NextSymbol, StringPending and RepeatPending wait for room.
#pragma once

#include <cstddef>
#include <cstdint>

#include "decoders/decoder_call.h"

namespace tavo {

inline constexpr unsigned kLzwReuseMaxEntry = 7935;     // entries are 1..7935
inline constexpr std::size_t kLzwReuseTableSize = 7936;  // slot 0 unused
inline constexpr std::size_t kLzwReuseStackSize = 7936;  // 7935 entries and a literal
inline constexpr std::size_t kLzwReuseHistorySize = 500;
inline constexpr unsigned kLzwReusePlainThreshold = 375;  // codes in the history for plain mode

// The state block at the start of the work area. The eighteen working fields
// lie packed at the front, little-endian, at the offsets of `Field`; they are
// reached through Load and Store so that the block has no padding anywhere.
struct LzwReuseState {
  enum class Field : std::uint8_t {
    codeWidth,        //  8-bit: bits of a code value, 1 to 13
    codeLimit,        // 16-bit: symbol values below it fit the width in this mode
    flaggedMode,      //  8-bit: 1 = kind bit before each symbol, 0 = plain
    highestEntry,     // 16-bit: highest entry assigned; 7935 = full
    firstByte,        // 16-bit: first byte of the string decoded last
    previousCode,     // 16-bit signed: symbol before the current one; 0 = none
    currentCode,      // 16-bit signed: symbol being read or decoded
    searchPosition,   // 16-bit: entry where the last reuse search stopped
    stackDepth,       // 16-bit: bytes on stringStack not yet emitted
    historyCount,     // 16-bit: 1 slots in historyRing
    historyPosition,  // 16-bit: next slot of historyRing, 0 to 499
    escapePending,    // 16-bit: a 0x90 came, its count byte has not
    repeatCount,      // 16-bit: copies of runByte still to emit
    runByte,          // 16-bit: last byte emitted as a plain byte
    bitPosition,      // 16-bit: used bits of the current byte (or bits still needed)
    kindBit,          // 16-bit: kind bit of the current symbol
    bitsNeeded,       // 16-bit: bits the current value needs (or bits gathered)
    resumePoint,      // 16-bit: where the next call goes on
  };
  static constexpr std::size_t kFieldBytes = 34;

  std::uint8_t fields[kFieldBytes];
  // The string being emitted. The stack grows downward: its bottom is the
  // last slot, which holds the string's last byte, and the bytes not yet
  // emitted are always the last stackDepth slots, in output order.
  std::uint8_t stringStack[kLzwReuseStackSize];
  std::int16_t prefixTable[kLzwReuseTableSize];  // prefix symbol value of each entry
  std::uint8_t suffixTable[kLzwReuseTableSize];  // last byte of each entry's string
  std::uint8_t ageTable[kLzwReuseTableSize];
  std::uint8_t historyRing[kLzwReuseHistorySize];  // 1 = code, 0 = literal

  static constexpr std::uint8_t kOffset[] = {0, 1, 3, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30, 32};
  static constexpr bool IsByteField(Field f) { return f == Field::codeWidth || f == Field::flaggedMode; }

  std::uint16_t Load(Field f) const {
    const std::uint8_t* p = fields + kOffset[static_cast<unsigned>(f)];
    if (IsByteField(f)) return p[0];
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
  }
  std::int16_t LoadSigned(Field f) const { return static_cast<std::int16_t>(Load(f)); }
  void Store(Field f, std::uint16_t value) {
    std::uint8_t* p = fields + kOffset[static_cast<unsigned>(f)];
    p[0] = static_cast<std::uint8_t>(value);
    if (!IsByteField(f)) p[1] = static_cast<std::uint8_t>(value >> 8);
  }
};

static_assert(sizeof(LzwReuseState) == 40214);
static_assert(sizeof(LzwReuseState) == kWorkAreaSize);
static_assert(offsetof(LzwReuseState, stringStack) == 34);
static_assert(offsetof(LzwReuseState, prefixTable) == 34 + 7936);
static_assert(offsetof(LzwReuseState, historyRing) == 40214 - 500);
static_assert(sizeof(LzwReuseState::kOffset) == static_cast<unsigned>(LzwReuseState::Field::resumePoint) + 1);

// The reuse search of a full dictionary, as the decoder's update runs it:
// lowers the ages it passes, leaves searchPosition where it stopped and gives
// the entry to reuse. Declared for its test, which checks it against the
// search done one entry at a time.
unsigned LzwReuseSearch(LzwReuseState& state);

void LzwReuseInit(LzwReuseState& state);
DecodeResult LzwReuseDecode(DecoderCall& call, LzwReuseState& state);

}  // namespace tavo
