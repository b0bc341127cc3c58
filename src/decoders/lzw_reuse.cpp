#include "decoders/lzw_reuse.h"

#include <bit>
#include <cstring>

#include "decoders/run_length_stage.h"
#include "platform/bytes.h"

namespace tavo {
namespace {

using Field = LzwReuseState::Field;

enum class Resume : std::uint16_t {
  NextSymbol = 0,      // room: the last symbol is fully handled
  NeedKindBit = 1,     // input: the kind bit of a flagged-mode symbol
  NeedValue = 2,       // input: the first bit of a symbol's value
  StringPending = 3,   // room: a decoded string is partly emitted
  RepeatPending = 4,   // room: a run-length repeat is partly emitted
  NeedMiddleByte = 5,  // input: the middle byte of a value spread over three
  NeedLastBits = 6,    // input: the byte holding a value's last 1 to 7 bits
};
constexpr std::uint16_t kResumePoints = 7;

// The points at which bitsNeeded holds a count (it is unset before).
constexpr bool WaitsInsideValue(std::uint16_t point) {
  return point == static_cast<std::uint16_t>(Resume::NeedValue) ||
         point == static_cast<std::uint16_t>(Resume::NeedMiddleByte) ||
         point == static_cast<std::uint16_t>(Resume::NeedLastBits);
}

constexpr unsigned kMaxWidth = 13;
constexpr std::uint8_t kAgeAssigned = 2;
constexpr std::uint8_t kAgeDecoded = 4;

// The fast path reads each symbol with one 8-byte load into a word-sized bit
// buffer: shifted past the up to 7 bits already used, it still holds the
// longest symbol, a kind bit and 13 value bits.
constexpr std::size_t kFastInput = 8;
static_assert(1 + kMaxWidth <= 8 * kFastInput - 7);

constexpr unsigned LowMask(unsigned n) { return (1u << n) - 1u; }

// The number of symbol values that `width` bits carry in a mode (16-bit, as
// the field holds it).
constexpr std::uint16_t LimitFor(unsigned width, bool flagged) {
  return static_cast<std::uint16_t>((1u << width) - (flagged ? 0u : 256u));
}

// Fields 1 to 17, worked on in locals between entry and return.
struct Working {
  unsigned codeWidth;
  unsigned codeLimit;
  bool flaggedMode;
  unsigned highestEntry;
  unsigned firstByte;
  int previousCode;
  int currentCode;
  unsigned searchPosition;
  unsigned stackDepth;
  unsigned historyCount;
  unsigned historyPosition;
  RunLengthStage rle;  // escapePending, repeatCount, runByte
  unsigned bitPosition;
  unsigned kindBit;
  unsigned bitsNeeded;
};

Working LoadWorking(const LzwReuseState& s) {
  Working w;
  w.codeWidth = s.Load(Field::codeWidth);
  w.codeLimit = s.Load(Field::codeLimit);
  w.flaggedMode = s.Load(Field::flaggedMode) != 0;
  w.highestEntry = s.Load(Field::highestEntry);
  w.firstByte = s.Load(Field::firstByte);
  w.previousCode = s.LoadSigned(Field::previousCode);
  w.currentCode = s.LoadSigned(Field::currentCode);
  w.searchPosition = s.Load(Field::searchPosition);
  w.stackDepth = s.Load(Field::stackDepth);
  w.historyCount = s.Load(Field::historyCount);
  w.historyPosition = s.Load(Field::historyPosition);
  // repeatCount means something only inside a repeat; the block keeps
  // escapePending set while the repeat its count began is being written,
  // where the stage clears it as it takes the count.
  const bool inRepeat = s.Load(Field::resumePoint) == static_cast<std::uint16_t>(Resume::RepeatPending);
  w.rle.escapePending = !inRepeat && s.Load(Field::escapePending) != 0;
  w.rle.repeatCount = inRepeat ? s.Load(Field::repeatCount) : 0;
  w.rle.runByte = static_cast<std::uint8_t>(s.Load(Field::runByte));
  w.bitPosition = s.Load(Field::bitPosition);
  w.kindBit = s.Load(Field::kindBit);
  w.bitsNeeded = s.Load(Field::bitsNeeded);
  return w;
}

void StoreWorking(LzwReuseState& s, const Working& w) {
  auto u16 = [](auto v) { return static_cast<std::uint16_t>(v); };
  s.Store(Field::codeWidth, u16(w.codeWidth));
  s.Store(Field::codeLimit, u16(w.codeLimit));
  s.Store(Field::flaggedMode, w.flaggedMode ? 1 : 0);
  s.Store(Field::highestEntry, u16(w.highestEntry));
  s.Store(Field::firstByte, u16(w.firstByte));
  s.Store(Field::previousCode, u16(w.previousCode));
  s.Store(Field::currentCode, u16(w.currentCode));
  s.Store(Field::searchPosition, u16(w.searchPosition));
  s.Store(Field::stackDepth, u16(w.stackDepth));
  s.Store(Field::historyCount, u16(w.historyCount));
  s.Store(Field::historyPosition, u16(w.historyPosition));
  s.Store(Field::escapePending, w.rle.escapePending || w.rle.repeatCount != 0 ? 1 : 0);
  s.Store(Field::repeatCount, u16(w.rle.repeatCount));
  s.Store(Field::runByte, w.rle.runByte);
  s.Store(Field::bitPosition, u16(w.bitPosition));
  s.Store(Field::kindBit, u16(w.kindBit));
  s.Store(Field::bitsNeeded, u16(w.bitsNeeded));
}

// Turns the value just read into a symbol value: in plain mode 256 is taken
// off; a flagged literal is complemented.
int Interpret(unsigned value, bool flaggedMode, unsigned kindBit) {
  if (!flaggedMode) return static_cast<int>(value) - 256;
  return kindBit ? static_cast<int>(value) : ~static_cast<int>(value);
}

// Bytes side by side in a word, for the age table's searches.
constexpr std::uint64_t kLowBytes = 0x0101010101010101u;
constexpr std::uint64_t kHighBits = 0x8080808080808080u;

// Marks the zero bytes of `x`: the lowest marked byte is exactly the first
// zero byte (marks above it may be false).
constexpr std::uint64_t ZeroBytes(std::uint64_t x) { return (x - kLowBytes) & ~x & kHighBits; }

// Puts the string of `w.currentCode` on the stack, first byte on top, and
// marks every entry of its chain as just used. An unassigned code stands for
// the byte 0xFF. Gives false for a chain that a sound stream cannot make (one
// that reaches an entry not yet assigned, or runs longer than the stack): the
// stream is then taken as ended, and the member's CRC tells the damage.
//
// `head` gets the string's first 8 bytes (all of a shorter one) in output
// order, first byte lowest, so that a short string can be emitted without
// reading back the bytes just stored.
[[gnu::always_inline]] inline bool BuildString(Working& w, LzwReuseState& s, std::uint64_t& head) {
  int v = w.currentCode;
  std::uint8_t* const bottom = s.stringStack + kLzwReuseStackSize;
  if (v > static_cast<int>(w.highestEntry)) {
    bottom[-1] = 0xFF;
    w.stackDepth = 1;
    w.firstByte = 0xFFFF;
    head = 0xFF;
    return true;
  }
  const int highest = static_cast<int>(w.highestEntry);
  std::uint8_t* top = bottom;
  std::uint8_t* const lastEntrySlot = s.stringStack + 1;  // slot 0 is the literal's
  std::uint64_t word = 0;
  // One compare tells an assigned entry (1 to highest) from the rest.
  while (static_cast<unsigned>(v - 1) < static_cast<unsigned>(highest)) {
    if (top == lastEntrySlot) return false;
    s.ageTable[v] = kAgeDecoded;
    const std::uint8_t suffix = s.suffixTable[v];
    *--top = suffix;
    word = (word << 8) | suffix;
    v = s.prefixTable[v];
  }
  if (v > 0) return false;  // an entry not assigned, or no entry at all
  const auto b = static_cast<std::uint8_t>(~v);
  *--top = b;
  head = (word << 8) | b;
  w.firstByte = b;
  w.stackDepth = static_cast<unsigned>(bottom - top);
  return true;
}

// Pops the stack through the run-length stage into the output, a repeat left
// over first. Gives NextSymbol once the stack is empty, or the point to
// resume at when the room ran out first.
Resume EmitString(Working& w, const LzwReuseState& s, std::uint8_t*& out, std::size_t& room) {
  const std::uint8_t* const bottom = s.stringStack + kLzwReuseStackSize;
  const std::uint8_t* top = bottom - w.stackDepth;
  std::uint8_t* const end = out + room;
  w.rle.Pass(top, bottom, out, end);
  room = static_cast<std::size_t>(end - out);
  w.stackDepth = static_cast<unsigned>(bottom - top);
  if (w.rle.repeatCount != 0) return Resume::RepeatPending;
  return w.stackDepth != 0 ? Resume::StringPending : Resume::NextSymbol;
}

// The common case of emission: a string of at most 8 bytes, all of it in
// `head`, through the stage's fast path. Gives false, having done nothing,
// when that path does not take it.
[[gnu::always_inline]] inline bool EmitShortString(Working& w, std::uint64_t head, std::uint8_t*& out,
                                                   std::size_t& room) {
  const unsigned n = w.stackDepth;
  if (n > 8 || !w.rle.PassWord(head, n, out, out + room)) return false;
  room -= n;
  w.stackDepth = 0;
  return true;
}

// Picks the entry to replace in a full dictionary: the first one, in search
// order from just after the last stop, with the lowest age; every age visited
// is lowered by one (wrapping from 0 to 255), and the search stops at the
// first age that reaches 0 or after one full round.
//
// Every age visited before the stop is 0 or at least 2, and the stop's is 1,
// so the entry chosen is the first one whose age is 0 or 1. The search thus
// looks for ages below 2, eight at a time where the round allows.
unsigned ReuseSearch(Working& w, LzwReuseState& s) {
  std::uint8_t* const age = s.ageTable;
  const unsigned start = w.searchPosition;
  unsigned position = start;
  unsigned candidate = 0;
  for (;;) {
    if (position + 8 <= kLzwReuseMaxEntry && (start <= position || start > position + 8)) {
      const std::uint64_t word = Le64(age + position + 1);
      const std::uint64_t low = ZeroBytes(word & ~kLowBytes);  // ages 0 and 1
      if (low == 0) {
        // No age below 2: all eight lowered without borrows.
        PutLe64(age + position + 1, word - kLowBytes);
        position += 8;
        continue;
      }
      const unsigned k = static_cast<unsigned>(std::countr_zero(low)) / 8;
      const std::uint64_t keep = k == 7 ? 0 : ~std::uint64_t{0} << (8 * (k + 1));
      if (((word >> (8 * k)) & 0xFF) == 1) {
        // Entry position+1+k stops the search, and is chosen unless an age
        // of 0 came earlier; the ones before it are at least 2, so the
        // lowering borrows nothing.
        PutLe64(age + position + 1, ((word - kLowBytes) & ~keep) | (word & keep));
        w.searchPosition = position + 1 + k;
        return candidate != 0 ? candidate : position + 1 + k;
      }
      // An age of 0: the entries before it are lowered, and it is taken
      // one at a time below.
      PutLe64(age + position + 1, ((word - kLowBytes) & ~(keep | (std::uint64_t{0xFF} << (8 * k)))) |
                                      (word & (keep | (std::uint64_t{0xFF} << (8 * k)))));
      position += k;
    }
    position = position >= kLzwReuseMaxEntry ? 1 : position + 1;
    const std::uint8_t a = age[position];
    age[position] = static_cast<std::uint8_t>(a - 1);
    if (a < 2 && candidate == 0) candidate = position;
    if (a == 1 || position == start) break;
  }
  w.searchPosition = position;
  if (candidate != 0) return candidate;
  // A full round with every age at 2 or more: all are one lower now, in the
  // same order, so the first lowest of them is the one chosen.
  unsigned smallest = 256;
  position = start;
  do {
    position = position >= kLzwReuseMaxEntry ? 1 : position + 1;
    if (age[position] < smallest) {
      smallest = age[position];
      candidate = position;
    }
  } while (position != start);
  return candidate;
}

// The reuse search as the decoder runs it. The usual case inline: among the
// eight entries after the last stop (none of them the stop itself), the
// first age below 2 is a 1, so it ends the search and is the one chosen;
// the ages before it are 2 or more and are lowered without borrows.
// Anything else goes the whole way.
[[gnu::always_inline]] inline unsigned FindReuse(Working& w, LzwReuseState& s) {
  const unsigned from = w.searchPosition;
  if (from + 8 <= kLzwReuseMaxEntry) {
    const std::uint64_t word = Le64(s.ageTable + from + 1);
    const std::uint64_t low = ZeroBytes(word & ~kLowBytes);
    if (low != 0) {
      const auto k = static_cast<unsigned>(std::countr_zero(low)) / 8;
      if (((word >> (8 * k)) & 0xFF) == 1) {
        const std::uint64_t lowered = k == 7 ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * (k + 1))) - 1;
        PutLe64(s.ageTable + from + 1, ((word - kLowBytes) & lowered) | (word & ~lowered));
        w.searchPosition = from + 1 + k;
        return from + 1 + k;
      }
    }
  }
  return ReuseSearch(w, s);
}

// The update after each symbol but the first: history, mode, and the new or
// reused entry, which ends the previous string with the first byte of this one.
[[gnu::always_inline]] inline void UpdateDictionary(Working& w, LzwReuseState& s) {
  // Without branches: whether a slot held a code, and whether this symbol
  // is one, follow no pattern that a predictor could learn.
  std::uint8_t& slot = s.historyRing[w.historyPosition];
  const unsigned isCode = w.currentCode > 0 ? 1 : 0;
  w.historyCount = w.historyCount + isCode - (slot != 0 ? 1 : 0);
  slot = static_cast<std::uint8_t>(isCode);
  if (++w.historyPosition == kLzwReuseHistorySize) w.historyPosition = 0;

  const bool flaggedDue = w.historyCount < kLzwReusePlainThreshold;
  if (flaggedDue != w.flaggedMode) {
    w.flaggedMode = flaggedDue;
    w.codeLimit = LimitFor(w.codeWidth, w.flaggedMode);
  }

  unsigned entry;
  if (w.highestEntry >= kLzwReuseMaxEntry) {
    entry = FindReuse(w, s);
  } else {
    entry = ++w.highestEntry;
    if (w.highestEntry >= w.codeLimit) {
      ++w.codeWidth;
      w.codeLimit = LimitFor(w.codeWidth, w.flaggedMode);
    }
  }
  s.prefixTable[entry] = static_cast<std::int16_t>(w.previousCode);
  s.suffixTable[entry] = static_cast<std::uint8_t>(w.firstByte);
  s.ageTable[entry] = kAgeAssigned;
}

// How a call ends: suspended for want of room or input, or at the stream's
// end.
enum class Outcome : std::uint8_t { Suspended, StreamEnded };

}  // namespace

// For the tests only: the self-extractor's own build leaves it out (its
// link on Windows would keep it).
#if !defined(TAVO_EXTRACTOR_ONLY)
unsigned LzwReuseSearch(LzwReuseState& state) {
  Working w{};
  w.searchPosition = state.Load(Field::searchPosition);
  const unsigned entry = FindReuse(w, state);
  state.Store(Field::searchPosition, static_cast<std::uint16_t>(w.searchPosition));
  return entry;
}
#endif

void LzwReuseInit(LzwReuseState& state) {
  state.Store(Field::codeWidth, 1);
  state.Store(Field::codeLimit, 2);
  state.Store(Field::flaggedMode, 1);
  state.Store(Field::highestEntry, 0);
  state.Store(Field::previousCode, 0);
  state.Store(Field::searchPosition, 1);
  state.Store(Field::stackDepth, 0);
  state.Store(Field::historyCount, 0);
  state.Store(Field::historyPosition, 0);
  state.Store(Field::escapePending, 0);
  // A repeat before any plain byte repeats 0: sound streams never do this,
  // and a fixed value keeps a damaged member's output independent of what the
  // work area held before.
  state.Store(Field::runByte, 0);
  state.Store(Field::bitPosition, 0);
  state.Store(Field::resumePoint, 0);
  std::memset(state.historyRing, 0, sizeof state.historyRing);
}

// The Windows extractor's build aligns no function but the loops in them,
// so where this one starts follows from the bytes before it, and its fast
// path's branches with it: from a 64-byte boundary it runs 1.5 to 3 %
// faster than from where it fell (timed under wine). Elsewhere functions
// are aligned as the compiler has it, which times as well.
#if defined(_WIN32) && defined(TAVO_EXTRACTOR_ONLY)
#define TAVO_REUSE_DECODE_START [[gnu::aligned(64)]]
#else
#define TAVO_REUSE_DECODE_START
#endif
TAVO_REUSE_DECODE_START DecodeResult LzwReuseDecode(DecoderCall& call, LzwReuseState& s) {
  Working w = LoadWorking(s);
  const std::uint8_t* in = call.input.data();
  std::size_t left = call.input.size();
  std::uint8_t* const outStart = call.output.data();
  std::uint8_t* out = outStart;
  std::size_t room = call.output.size();
  const bool lastInput = call.lastInput;

  const std::uint16_t storedPoint = s.Load(Field::resumePoint);
  // Values that the decoder never leaves behind mean the block was
  // overwritten between calls; end the member rather than index outside the
  // tables.
  const bool sane = storedPoint < kResumePoints && w.codeWidth >= 1 && w.codeWidth <= kMaxWidth &&
                    w.highestEntry <= kLzwReuseMaxEntry && w.searchPosition >= 1 &&
                    w.searchPosition <= kLzwReuseMaxEntry && w.stackDepth <= kLzwReuseStackSize &&
                    w.historyPosition < kLzwReuseHistorySize && w.bitPosition <= kMaxWidth &&
                    (!WaitsInsideValue(storedPoint) || w.bitsNeeded <= kMaxWidth);
  Resume point = sane ? static_cast<Resume>(storedPoint) : Resume::NextSymbol;
  Outcome outcome = sane ? Outcome::Suspended : Outcome::StreamEnded;

  while (outcome == Outcome::Suspended) {
    switch (point) {
      case Resume::NextSymbol: {
        if (room == 0) {
          if (left == 0 && lastInput) outcome = Outcome::StreamEnded;
          goto leave;
        }
        // Fast path: whole symbols while at least one 8-byte load of input is
        // left and there is room; it leaves at a symbol boundary (input or
        // room short) or inside the emission of a string.
        while (left >= kFastInput && room != 0) {
          const std::uint64_t bits = Le64(in) >> w.bitPosition;
          unsigned used;
          unsigned value;
          if (w.flaggedMode) {
            const auto kind = static_cast<unsigned>(bits & 1u);
            const unsigned n = kind ? w.codeWidth : 8u;
            value = static_cast<unsigned>(bits >> 1) & LowMask(n);
            used = n + 1;
            w.currentCode = kind ? static_cast<int>(value) : ~static_cast<int>(value);
          } else {
            value = static_cast<unsigned>(bits) & LowMask(w.codeWidth);
            used = w.codeWidth;
            w.currentCode = static_cast<int>(value) - 256;
          }
          w.bitPosition += used;
          in += w.bitPosition >> 3;
          left -= w.bitPosition >> 3;
          w.bitPosition &= 7u;
          std::uint64_t head;
          if (w.currentCode == 0 || !BuildString(w, s, head)) {
            outcome = Outcome::StreamEnded;
            goto leave;
          }
          if (!EmitShortString(w, head, out, room)) {
            const Resume r = EmitString(w, s, out, room);
            if (r != Resume::NextSymbol) {
              point = r;
              goto leave;
            }
          }
          if (w.previousCode != 0) UpdateDictionary(w, s);
          w.previousCode = w.currentCode;
        }
        if (room == 0) continue;  // back to the end test above
        w.bitsNeeded = w.codeWidth;
        if (!w.flaggedMode) {
          point = Resume::NeedValue;
          continue;
        }
        point = Resume::NeedKindBit;
        [[fallthrough]];
      }
      case Resume::NeedKindBit:
        if (left == 0) {
          if (lastInput) outcome = Outcome::StreamEnded;
          goto leave;
        }
        w.kindBit = (*in >> w.bitPosition) & 1u;
        if (w.kindBit == 0) w.bitsNeeded = 8;
        if (++w.bitPosition == 8) {
          w.bitPosition = 0;
          ++in;
          --left;
        }
        point = Resume::NeedValue;
        [[fallthrough]];
      case Resume::NeedValue: {
        if (left == 0) {
          if (lastInput) outcome = Outcome::StreamEnded;
          goto leave;
        }
        const unsigned r = 8 - w.bitPosition;
        if (r > w.bitsNeeded) {
          w.currentCode = static_cast<int>((*in >> w.bitPosition) & LowMask(w.bitsNeeded));
          w.bitPosition += w.bitsNeeded;
          point = Resume::StringPending;
          break;  // to the interpretation below
        }
        // The value runs past this byte: from here bitPosition counts the
        // bits still needed and bitsNeeded the bits gathered.
        w.currentCode = *in >> w.bitPosition;
        ++in;
        --left;
        w.bitPosition = w.bitsNeeded - r;
        w.bitsNeeded = r;
        point = w.bitPosition >= 8 ? Resume::NeedMiddleByte : Resume::NeedLastBits;
        continue;
      }
      case Resume::NeedMiddleByte:
        if (left == 0) {
          if (lastInput) outcome = Outcome::StreamEnded;
          goto leave;
        }
        w.currentCode += *in << w.bitsNeeded;
        ++in;
        --left;
        w.bitsNeeded += 8;
        w.bitPosition -= 8;
        point = Resume::NeedLastBits;
        [[fallthrough]];
      case Resume::NeedLastBits:
        if (w.bitPosition != 0) {
          if (left == 0) {
            if (lastInput) outcome = Outcome::StreamEnded;
            goto leave;
          }
          // The byte keeps its other bits: bitPosition, the bits just taken,
          // is now its count of used bits.
          w.currentCode += static_cast<int>((*in & LowMask(w.bitPosition)) << w.bitsNeeded);
        }
        point = Resume::StringPending;
        break;  // to the interpretation below
      case Resume::RepeatPending:
      case Resume::StringPending:
        point = EmitString(w, s, out, room);
        if (point != Resume::NextSymbol) goto leave;
        if (w.previousCode != 0) UpdateDictionary(w, s);
        w.previousCode = w.currentCode;
        continue;
    }
    // A value has just been read by the exact path.
    w.currentCode = Interpret(static_cast<unsigned>(w.currentCode), w.flaggedMode, w.kindBit);
    std::uint64_t head;
    if (w.currentCode == 0 || !BuildString(w, s, head)) outcome = Outcome::StreamEnded;
  }

leave:
  call.written = static_cast<std::size_t>(out - outStart);
  if (outcome == Outcome::StreamEnded) {
    call.consumed = call.input.size();
    return DecodeResult::StreamEnded;
  }
  call.consumed = call.input.size() - left;
  s.Store(Field::resumePoint, static_cast<std::uint16_t>(point));
  StoreWorking(s, w);
  return DecodeResult::CallAgain;
}

}  // namespace tavo
