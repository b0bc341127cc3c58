#include "decoders/lzw.h"

#include <bit>
#include <cstring>

#include "decoders/run_length_stage.h"
#include "platform/bytes.h"

namespace tavo {

namespace {

// What decoding ahead, or completing the group in carryBytes, came to.
enum class Step : std::uint8_t {
  Decoded,    // the window holds what the room takes, or the group is complete
  NeedInput,  // every presented byte is consumed inside a group
  Ended,      // the stream has ended: at its last group, or at a bad code
};

// The working fields of one call: copied from the state block on entry and
// written back at its end when the call is to go on.
struct Work {
  const std::uint8_t* in;  // the presented input
  std::size_t inCount;
  bool lastInput;
  bool runLength;        // method 8: the window's bytes pass the run-length stage
  std::uint8_t* out;     // the room not yet written
  std::uint8_t* outEnd;
  // The current group's bytes start at groupStart in the input (for a group
  // in carryBytes: the bytes it took from the input start there), and
  // everything before it counts as consumed.
  std::size_t groupStart;
  std::size_t groupBytes;     // bytes the current group takes from the input
  const std::uint8_t* group;  // the current group: in the input, or carryBytes
  unsigned bitOffset;
  unsigned groupEnd;
  unsigned codeWidth;
  unsigned largestCode;
  unsigned nextFreeCode;
  unsigned previousCode;
  unsigned tableLimit;
  unsigned widthLimit;
  std::uint32_t fill;
  std::uint32_t passed;
  std::uint32_t previousLength;
  RunLengthStage stage;
};

Work LoadWork(const DecoderCall& call, const LzwState& s) {
  Work w;
  w.in = call.input.data();
  w.inCount = call.input.size();
  w.lastInput = call.lastInput;
  w.runLength = s.runLengthOn != 0;
  w.out = call.output.data();
  w.outEnd = w.out + call.output.size();
  w.groupStart = 0;
  w.groupBytes = s.groupBytes;
  w.group = s.groupInCarry ? s.carryBytes : w.in;
  w.bitOffset = s.bitOffset;
  w.groupEnd = s.groupEnd;
  w.codeWidth = s.codeWidth;
  w.largestCode = s.largestCode;
  w.nextFreeCode = s.nextFreeCode;
  w.previousCode = s.previousCode;
  w.tableLimit = s.tableLimit;
  w.widthLimit = s.widthLimit;
  w.fill = s.fill;
  w.passed = s.passed;
  w.previousLength = s.previousLength;
  w.stage = {s.escapePending != 0, static_cast<std::uint8_t>(s.runByte), s.repeatCount};
  return w;
}

void StoreWork(const Work& w, LzwState& s) {
  s.groupBytes = static_cast<std::uint16_t>(w.groupBytes);
  s.groupInCarry = w.group == s.carryBytes ? 1 : 0;
  s.bitOffset = static_cast<std::uint16_t>(w.bitOffset);
  s.groupEnd = static_cast<std::uint16_t>(w.groupEnd);
  s.codeWidth = static_cast<std::uint16_t>(w.codeWidth);
  s.largestCode = static_cast<std::uint16_t>(w.largestCode);
  s.nextFreeCode = static_cast<std::uint16_t>(w.nextFreeCode);
  s.previousCode = static_cast<std::uint16_t>(w.previousCode);
  s.fill = w.fill;
  s.passed = w.passed;
  s.previousLength = w.previousLength;
  s.escapePending = w.stage.escapePending ? 1 : 0;
  s.runByte = w.stage.runByte;
  s.repeatCount = static_cast<std::uint16_t>(w.stage.repeatCount);
}

void SetWidthLimit(LzwState& state, std::uint16_t widthLimit) {
  state.tableLimit = static_cast<std::uint16_t>(1u << widthLimit);
  state.widthLimit = widthLimit;
}

// Bit offsets in a group of `size` bytes below this begin a whole code.
constexpr unsigned GroupEnd(std::size_t size, unsigned codeWidth) {
  return static_cast<unsigned>(8 * size) - codeWidth + 1;
}

// The code at `bitOffset` of a group: its bits lie in 2 or 3 bytes, all
// within the group when bitOffset is below the group's end.
[[gnu::always_inline]] inline unsigned ExtractCode(const std::uint8_t* group, unsigned bitOffset, unsigned codeWidth) {
  const std::uint8_t* p = group + (bitOffset >> 3);
  const unsigned shift = bitOffset & 7;
  std::uint32_t bits = Le16(p);
  if (shift + codeWidth > 16) bits |= static_cast<std::uint32_t>(p[2]) << 16;
  return (bits >> shift) & ((1u << codeWidth) - 1);
}

// 16 bytes from `from` to `to`, all loaded before any is stored, so that
// `to` may lie less than 16 bytes above `from`. Gives the first byte.
[[gnu::always_inline]] inline std::uint8_t Copy16(std::uint8_t* to, const std::uint8_t* from) {
  std::uint64_t a;
  std::uint64_t b;
  std::memcpy(&a, from, 8);
  std::memcpy(&b, from + 8, 8);
  std::memcpy(to, &a, 8);
  std::memcpy(to + 8, &b, 8);
  return static_cast<std::uint8_t>(std::endian::native == std::endian::little ? a : a >> 56);
}

// Copies an earlier string of the window to `to`, in 16-byte steps that may
// write up to 15 bytes past its end, and gives its first byte. The string
// ends at or below `to`, so the first step reads only bytes already final;
// a string above 16 bytes lies at least that far below `to`, so every later
// step does too.
[[gnu::always_inline]] inline std::uint8_t CopyString(std::uint8_t* to, const std::uint8_t* from,
                                                      std::size_t length) {
  const std::uint8_t first = Copy16(to, from);
  for (std::size_t i = 16; i < length; i += 16) Copy16(to + i, from + i);
  return first;
}

// Writes the `length` bytes of code c's string at `to`, last byte first, by
// its chain. Bounded by `length` whatever the tables hold.
[[gnu::noinline, gnu::cold]] void WalkString(std::uint8_t* to, unsigned c, std::size_t length,
                                             const std::uint16_t* prefix, const std::uint8_t* suffix) {
  for (std::size_t i = length; i-- > 1;) {
    to[i] = suffix[c];
    c = prefix[c];
  }
  to[0] = static_cast<std::uint8_t>(c);
}

// Moves the newest kLzwWindowKeep bytes, and any not yet passed on, down to
// the start of the data; entries whose strings fall off are marked gone.
// Gives how far the bytes moved.
[[gnu::noinline, gnu::cold]] std::uint32_t Slide(LzwWindow& w, std::uint32_t fill, std::uint32_t passed,
                                                 unsigned nextFreeCode) {
  std::uint32_t from = fill - static_cast<std::uint32_t>(kLzwWindowKeep);
  if (passed < from) from = passed;
  const std::uint32_t delta = from - static_cast<std::uint32_t>(kLzwWindowData);
  std::memmove(w.bytes + kLzwWindowData, w.bytes + from, fill - from);
  const LzwEntry first = LzwEntryOf(from, 0);
  const LzwEntry shift = LzwEntryOf(delta, 0);
  for (unsigned e = kLzwClearCode + 1; e < nextFreeCode; ++e) {
    LzwEntry& entry = w.entries[e];
    entry = entry < kLzwGone && entry >= first ? entry - shift : entry | kLzwGone;
  }
  return delta;
}

// The stream starts as after a clear, with an empty window behind the 256
// strings of the literals.
[[gnu::noinline, gnu::cold]] void StartWindow(Work& w, LzwWindow& window) {
  for (unsigned i = 0; i < 256; ++i) {
    window.bytes[i] = static_cast<std::uint8_t>(i);
    window.entries[i] = LzwEntryOf(i, 1);
  }
  std::memset(window.bytes + 256, 0, kLzwWindowData - 256);
  w.fill = w.passed = static_cast<std::uint32_t>(kLzwWindowData);
  w.previousLength = 0;
}

// Passes what the window holds beyond what was passed on into the room, for
// method 8 through the run-length stage.
[[gnu::noinline, gnu::hot]] void PassWindow(Work& w, const std::uint8_t* bytes) {
  if (!w.runLength) {
    std::size_t n = w.fill - w.passed;
    const auto room = static_cast<std::size_t>(w.outEnd - w.out);
    if (n > room) n = room;
    std::memcpy(w.out, bytes + w.passed, n);
    w.out += n;
    w.passed += static_cast<std::uint32_t>(n);
  } else {
    RunLengthStage stage = w.stage;
    const std::uint8_t* from = bytes + w.passed;
    stage.Pass(from, bytes + w.fill, w.out, w.outEnd);
    w.passed = static_cast<std::uint32_t>(from - bytes);
    w.stage = stage;
  }
}

// Whether the window holds output that the room has not taken yet.
bool Pending(const Work& w) { return w.passed != w.fill || w.stage.repeatCount != 0; }

// Entries are made while nextFreeCode is below the table's limit, and the
// width grows with the entry that takes it past the largest code of the
// width. Below this value an entry does neither: the lower of the two.
constexpr unsigned QuietLimit(unsigned tableLimit, unsigned largestCode) {
  return tableLimit < largestCode ? tableLimit : largestCode;
}

// carryBytes holds the front of a group; takes the rest from the input.
[[gnu::noinline, gnu::cold]] Step CompleteGroup(Work& w, LzwState& s) {
  std::size_t have = s.carryCount;
  const std::size_t needed = w.codeWidth - have;
  std::size_t size = w.codeWidth;
  if (needed <= w.inCount) {
    std::memcpy(s.carryBytes + have, w.in, needed);
    w.groupBytes = needed;
    s.carryCount = static_cast<std::uint16_t>(w.codeWidth);
  } else {
    if (w.inCount != 0) std::memcpy(s.carryBytes + have, w.in, w.inCount);
    have += w.inCount;
    s.carryCount = static_cast<std::uint16_t>(have);
    if (!w.lastInput || have < 2) {
      w.groupStart = w.inCount;
      w.groupBytes = 0;
      return w.lastInput ? Step::Ended : Step::NeedInput;
    }
    size = have;  // a short final group
    w.groupBytes = w.inCount;
  }
  w.group = s.carryBytes;
  w.bitOffset = 0;
  w.groupEnd = GroupEnd(size, w.codeWidth);
  return Step::Decoded;
}

// Writes the string of `code` into the window at `fill`, giving its length
// and its first byte. An entry gone from the window is written from its
// chain, and found at `fill` from then on. The code being defined right now
// is the previous string and its own first byte; anything further up is not
// a code of a sane stream, and gives false with nothing written.
[[gnu::always_inline]] inline bool WriteString(unsigned code, unsigned nextFreeCode, unsigned previousCode,
                                               std::uint32_t previousAt, std::uint32_t previousLength,
                                               std::uint32_t fill, std::uint8_t* bytes, LzwEntry* entries,
                                               const std::uint16_t* prefix, const std::uint8_t* suffix,
                                               std::uint32_t& length, unsigned& firstByte) {
  std::uint8_t* const to = bytes + fill;
  if (code < nextFreeCode) {
    const LzwEntry e = entries[code];
    length = e & kLzwLengthMask;
    if (e < kLzwGone) [[likely]] {
      firstByte = CopyString(to, bytes + (e >> kLzwLengthBits), length);
    } else {
      WalkString(to, code, length, prefix, suffix);
      firstByte = to[0];
      entries[code] = LzwEntryOf(fill, length);
    }
    return true;
  }
  if (code > nextFreeCode || previousCode >= nextFreeCode) return false;
  firstByte = CopyString(to, bytes + previousAt, previousLength);
  to[previousLength] = static_cast<std::uint8_t>(firstByte);
  length = previousLength + 1;
  return true;
}

// Decodes codes into the window, ahead of the room by as much as it holds
// (at most kLzwAhead), until that is reached or the input or the stream
// ends. Works on locals, so that the work per code touches registers and
// the tables only; the fields go back to `work` at the end.
[[gnu::noinline, gnu::hot]] Step DecodeAhead(Work& work, LzwState& s) {
  LzwWindow& window = *s.window;
  std::uint8_t* const bytes = window.bytes;
  LzwEntry* const entries = window.entries;
  std::uint16_t* const prefix = s.prefixTable;
  std::uint8_t* const suffix = s.suffixTable;
  const std::uint8_t* const in = work.in;
  const std::size_t inCount = work.inCount;
  const unsigned tableLimit = work.tableLimit;
  const unsigned widthLimit = work.widthLimit;
  std::size_t groupStart = work.groupStart;
  std::size_t groupBytes = work.groupBytes;
  const std::uint8_t* group = work.group;
  unsigned bitOffset = work.bitOffset;
  unsigned groupEnd = work.groupEnd;
  unsigned codeWidth = work.codeWidth;
  unsigned largestCode = work.largestCode;
  unsigned nextFreeCode = work.nextFreeCode;
  unsigned previousCode = work.previousCode;
  std::uint32_t fill = work.fill;
  std::uint32_t passed = work.passed;
  std::uint32_t previousLength = work.previousLength;

  unsigned quietLimit = QuietLimit(tableLimit, largestCode);
  // Entry nextFreeCode: the previous string, which stands at previousAt in
  // the window, and the first byte of this one.
  const auto makeEntry = [&](std::uint32_t previousAt, unsigned firstByte) __attribute__((always_inline)) {
    prefix[nextFreeCode] = static_cast<std::uint16_t>(previousCode);
    suffix[nextFreeCode] = static_cast<std::uint8_t>(firstByte);
    entries[nextFreeCode] = LzwEntryOf(previousAt, previousLength + 1);
    ++nextFreeCode;
  };

  const auto room = static_cast<std::size_t>(work.outEnd - work.out);
  std::uint32_t aheadEnd = passed + static_cast<std::uint32_t>(room < kLzwAhead ? room : kLzwAhead);
  Step step = Step::Decoded;
  while (fill < aheadEnd) {
    if (fill > kLzwWindowSlideAt) {
      const std::uint32_t delta = Slide(window, fill, passed, nextFreeCode);
      fill -= delta;
      passed -= delta;
      aheadEnd -= delta;
    }
    if (bitOffset >= groupEnd) [[unlikely]] {  // once per 8 codes at most
      // Fetch the next group; the one just finished counts as consumed.
      groupStart += groupBytes;
      const std::size_t left = inCount - groupStart;
      std::size_t size = codeWidth;
      if (left < codeWidth) {
        if (!work.lastInput) {
          if (left != 0) std::memcpy(s.carryBytes, in + groupStart, left);
          s.carryCount = static_cast<std::uint16_t>(left);
          groupStart = inCount;
          groupBytes = 0;
          step = Step::NeedInput;
          break;
        }
        if (left < 2) {
          groupStart = inCount;
          step = Step::Ended;
          break;
        }
        size = left;  // a short final group
      }
      group = in + groupStart;
      groupBytes = size;
      bitOffset = 0;
      groupEnd = GroupEnd(size, codeWidth);
    }
    const unsigned code = ExtractCode(group, bitOffset, codeWidth);
    bitOffset += codeWidth;

    if (code == kLzwClearCode) {
      nextFreeCode = kLzwClearCode;
      groupEnd = 0;  // the rest of the group is skipped
      codeWidth = kLzwFirstWidth;
      largestCode = (1u << kLzwFirstWidth) - 1;
      quietLimit = QuietLimit(tableLimit, largestCode);
      previousCode = kLzwNoCode;
      continue;
    }
    // The previous string was written just below: it ends at `fill`.
    const std::uint32_t previousAt = fill - previousLength;
    std::uint32_t length;
    unsigned firstByte;
    if (!WriteString(code, nextFreeCode, previousCode, previousAt, previousLength, fill, bytes, entries, prefix, suffix,
                     length, firstByte)) {
      groupStart = inCount;
      step = Step::Ended;
      break;
    }
    if (nextFreeCode < quietLimit) [[likely]] {
      makeEntry(previousAt, firstByte);
    } else if (nextFreeCode < tableLimit) {
      // The entry that takes nextFreeCode past the largest code of the width.
      makeEntry(previousAt, firstByte);
      groupEnd = 0;
      ++codeWidth;
      largestCode = codeWidth == widthLimit ? tableLimit : (1u << codeWidth) - 1;
      quietLimit = QuietLimit(tableLimit, largestCode);
    }
    previousCode = code;
    previousLength = length;
    fill += length;
  }

  work.groupStart = groupStart;
  work.groupBytes = groupBytes;
  work.group = group;
  work.bitOffset = bitOffset;
  work.groupEnd = groupEnd;
  work.codeWidth = codeWidth;
  work.largestCode = largestCode;
  work.nextFreeCode = nextFreeCode;
  work.previousCode = previousCode;
  work.fill = fill;
  work.passed = passed;
  work.previousLength = previousLength;
  return step;
}

#if TAVO_LZW_GROUP_LOOP
// Fetches the next group once the one before is used up (that one counts
// as consumed then). Gives NeedInput when the input ends inside it (its
// front is kept in carryBytes) and Ended at the stream's end.
[[gnu::always_inline]] inline Step NextGroup(const Work& work, LzwState& s, std::size_t& groupStart,
                                             std::size_t& groupBytes, const std::uint8_t*& group,
                                             unsigned& bitOffset, unsigned& groupEnd, unsigned codeWidth) {
  groupStart += groupBytes;
  const std::size_t left = work.inCount - groupStart;
  std::size_t size = codeWidth;
  if (left < codeWidth) {
    if (!work.lastInput) {
      if (left != 0) std::memcpy(s.carryBytes, work.in + groupStart, left);
      s.carryCount = static_cast<std::uint16_t>(left);
      groupStart = work.inCount;
      groupBytes = 0;
      return Step::NeedInput;
    }
    if (left < 2) {
      groupStart = work.inCount;
      return Step::Ended;
    }
    size = left;  // a short final group
  }
  group = work.in + groupStart;
  groupBytes = size;
  bitOffset = 0;
  groupEnd = GroupEnd(size, codeWidth);
  return Step::Decoded;
}

// The same decoding as DecodeAhead's, a group at a time: the group's codes
// are taken out of its bytes first, and the loop that expands them holds
// the table's fields and the window's fill only. Where the code runs on an
// engine that keeps few of a function's values in registers (WebAssembly),
// that spares a load and a store of a spilled value for most of them.
[[gnu::noinline, gnu::hot]] Step DecodeAheadByGroup(Work& work, LzwState& s) {
  LzwWindow& window = *s.window;
  std::uint8_t* const bytes = window.bytes;
  LzwEntry* const entries = window.entries;
  std::uint16_t* const prefix = s.prefixTable;
  std::uint8_t* const suffix = s.suffixTable;
  const unsigned tableLimit = work.tableLimit;
  std::size_t groupStart = work.groupStart;
  std::size_t groupBytes = work.groupBytes;
  const std::uint8_t* group = work.group;
  unsigned bitOffset = work.bitOffset;
  unsigned groupEnd = work.groupEnd;
  unsigned codeWidth = work.codeWidth;
  unsigned largestCode = work.largestCode;
  unsigned nextFreeCode = work.nextFreeCode;
  unsigned previousCode = work.previousCode;
  std::uint32_t fill = work.fill;
  std::uint32_t passed = work.passed;
  std::uint32_t previousLength = work.previousLength;

  unsigned quietLimit = QuietLimit(tableLimit, largestCode);
  const auto room = static_cast<std::size_t>(work.outEnd - work.out);
  std::uint32_t aheadEnd = passed + static_cast<std::uint32_t>(room < kLzwAhead ? room : kLzwAhead);
  Step step = Step::Decoded;
  std::uint16_t codes[8];
  while (fill < aheadEnd) {
    if (fill > kLzwWindowSlideAt) {
      const std::uint32_t delta = Slide(window, fill, passed, nextFreeCode);
      fill -= delta;
      passed -= delta;
      aheadEnd -= delta;
    }
    if (bitOffset >= groupEnd) {
      step = NextGroup(work, s, groupStart, groupBytes, group, bitOffset, groupEnd, codeWidth);
      if (step != Step::Decoded) break;
    }
    // The rest of the group's codes (a whole group holds 8).
    unsigned count = 0;
    for (unsigned at = bitOffset; at < groupEnd && count < 8; at += codeWidth) {
      codes[count++] = static_cast<std::uint16_t>(ExtractCode(group, at, codeWidth));
    }
    // The codes go on until the room's end, or until the window must slide.
    const std::uint32_t stopAt =
        aheadEnd <= kLzwWindowSlideAt ? aheadEnd : static_cast<std::uint32_t>(kLzwWindowSlideAt + 1);
    unsigned taken = 0;
    bool groupOver = false;  // a clear or a wider code: the rest of the group is skipped
    while (taken < count) {
      const unsigned code = codes[taken++];
      if (code == kLzwClearCode) {
        nextFreeCode = kLzwClearCode;
        codeWidth = kLzwFirstWidth;
        largestCode = (1u << kLzwFirstWidth) - 1;
        quietLimit = QuietLimit(tableLimit, largestCode);
        previousCode = kLzwNoCode;
        groupOver = true;
        break;
      }
      const std::uint32_t previousAt = fill - previousLength;
      std::uint32_t length;
      unsigned firstByte;
      if (!WriteString(code, nextFreeCode, previousCode, previousAt, previousLength, fill, bytes, entries, prefix,
                       suffix, length, firstByte)) {
        step = Step::Ended;
        break;
      }
      if (nextFreeCode < tableLimit) {
        prefix[nextFreeCode] = static_cast<std::uint16_t>(previousCode);
        suffix[nextFreeCode] = static_cast<std::uint8_t>(firstByte);
        entries[nextFreeCode] = LzwEntryOf(previousAt, previousLength + 1);
        // The entry that takes nextFreeCode past the largest code of the width.
        if (nextFreeCode++ >= quietLimit) [[unlikely]] {
          ++codeWidth;
          largestCode = codeWidth == work.widthLimit ? tableLimit : (1u << codeWidth) - 1;
          quietLimit = QuietLimit(tableLimit, largestCode);
          groupOver = true;
        }
      }
      previousCode = code;
      previousLength = length;
      fill += length;
      if (groupOver || fill >= stopAt) break;
    }
    if (step == Step::Ended) {  // a bad code
      groupStart = work.inCount;
      break;
    }
    if (groupOver) {
      groupEnd = 0;
    } else {
      bitOffset += taken * codeWidth;
    }
  }

  work.groupStart = groupStart;
  work.groupBytes = groupBytes;
  work.group = group;
  work.bitOffset = bitOffset;
  work.groupEnd = groupEnd;
  work.codeWidth = codeWidth;
  work.largestCode = largestCode;
  work.nextFreeCode = nextFreeCode;
  work.previousCode = previousCode;
  work.fill = fill;
  work.passed = passed;
  work.previousLength = previousLength;
  return step;
}
#endif

}  // namespace

[[gnu::noinline, gnu::cold]] void LzwInit(LzwState& state, LzwWindow& window, std::uint16_t widthLimit,
                                          std::uint8_t runLengthOn) {
  if (widthLimit > kLzwMaxWidth) widthLimit = kLzwMaxWidth;
  state.runLengthOn = runLengthOn ? 1 : 0;
  state.repeatCount = 0;
  state.escapePending = 0;
  state.codeWidth = kLzwFirstWidth;
  state.largestCode = (1u << kLzwFirstWidth) - 1;
  state.bitOffset = 0;
  state.groupBytes = 0;
  state.resumePoint = LzwResume::Start;
  state.window = &window;
  SetWidthLimit(state, widthLimit);
}

[[gnu::cold]] void LzwRleInit(LzwState& state, LzwWindow& window) {
  LzwInit(state, window, kLzwMaxWidth, 1);
  state.resumePoint = LzwResume::NeedWidth;
}

// Why no string is longer than kLzwLongestString, and no chain walk leaves
// the tables: a code above nextFreeCode is refused as bad, and so is a first
// code after a clear that is not a literal (previousCode is kLzwNoCode then).
// So every entry e from 257 up gets a prefix below e: either a code that was
// below nextFreeCode when it came, or the code equal to it, for which an
// entry was made at once. Chains therefore strictly descend through entries
// made since the last clear, never touch uninitialised entries, and the
// string of entry e, or of a code e equal to nextFreeCode, holds at most
// e - 255 bytes: 7936 at code 8191. Code 256 is never a prefix (it is the
// clear code, never an incoming code). The lengths kept in the window's
// entries are those same counts, one more than the prefix's each, so a walk
// by the chain (WalkString) takes the prefix and suffix of entries from 257
// up only and stops on the literal: the tables' first 256 entries are never
// read, and LzwInit leaves them as they are.
static_assert(kLzwTableSize - 1 - 255 == kLzwLongestString);

// The call's state machine goes round once per kLzwAhead bytes of output or
// per block of input, so it is built for size (cold, as are the set-up, the
// completion of a carried group, the slide and the chain walk); the time
// goes in DecodeAhead and PassWindow, kept out of line and built for speed.
// (They are marked hot: called from cold code only, they would be taken as
// cold themselves.)
#if TAVO_LZW_BOTH_LOOPS
namespace {

template <LzwLoop kLoop>
[[gnu::cold]] DecodeResult Decode(DecoderCall& call, LzwState& s) {
#else
[[gnu::cold]] DecodeResult LzwDecode(DecoderCall& call, LzwState& s) {
  [[maybe_unused]] constexpr LzwLoop kLoop = kLzwLoop;
#endif
  Work w = LoadWork(call, s);
  const std::uint8_t* const bytes = s.window->bytes;
  LzwResume point = s.resumePoint;
  DecodeResult result = DecodeResult::CallAgain;
  bool going = true;
  while (going) {
    switch (point) {
      case LzwResume::NeedWidth:
        // Method 8: the stream's first byte is its width limit.
        if (w.inCount == 0) {
          if (w.lastInput) {
            s.widthLimit = kLzwNoWidth;
            result = DecodeResult::Refused;
          }
          going = false;
          break;
        }
        s.widthLimit = w.in[0];
        w.groupStart = 1;  // the codes follow it
        if (w.in[0] > kLzwMaxWidth) {
          result = DecodeResult::Refused;
          going = false;
          break;
        }
        SetWidthLimit(s, w.in[0]);
        w.tableLimit = s.tableLimit;
        w.widthLimit = s.widthLimit;
        [[fallthrough]];

      case LzwResume::Start:
        StartWindow(w, *s.window);
        w.nextFreeCode = kLzwClearCode;
        w.groupEnd = 0;
        w.previousCode = kLzwNoCode;
        w.group = w.in;
        point = LzwResume::EmitString;
        [[fallthrough]];

      case LzwResume::EmitString:
      case LzwResume::InRun: {
        PassWindow(w, bytes);
        if (w.out == w.outEnd) {  // waits for room
          point = w.stage.repeatCount != 0 ? LzwResume::InRun : LzwResume::EmitString;
          going = false;
          break;
        }
        // The room is not used up, so the window holds nothing more for it.
#if TAVO_LZW_GROUP_LOOP
        const Step step = kLoop == LzwLoop::ByGroup ? DecodeAheadByGroup(w, s) : DecodeAhead(w, s);
#else
        const Step step = DecodeAhead(w, s);
#endif
        if (step == Step::NeedInput) {  // waits for input, the new bytes passed on first
          PassWindow(w, bytes);
          point = LzwResume::NeedGroupBytes;
          going = false;
        } else if (step == Step::Ended) {
          point = LzwResume::Draining;
        }
        break;
      }

      case LzwResume::NeedGroupBytes: {
        PassWindow(w, bytes);
        if (w.out == w.outEnd) {  // waits for room
          going = false;
          break;
        }
        const Step step = CompleteGroup(w, s);
        if (step == Step::NeedInput) {
          going = false;  // waits for input
        } else {
          point = step == Step::Ended ? LzwResume::Draining : LzwResume::EmitString;
        }
        break;
      }

      case LzwResume::Draining:
        // The stream has ended: what the window holds goes out first.
        w.groupStart = w.inCount;
        PassWindow(w, bytes);
        if (!Pending(w)) result = DecodeResult::StreamEnded;
        going = false;  // else waits for room
        break;

      default:  // a damaged state block: nothing sensible to go on with
        result = DecodeResult::StreamEnded;
        going = false;
        break;
    }
  }

  call.written = static_cast<std::size_t>(w.out - call.output.data());
  call.consumed = result == DecodeResult::StreamEnded ? w.inCount : w.groupStart;
  if (result == DecodeResult::CallAgain) {
    StoreWork(w, s);
    s.resumePoint = point;
  }
  return result;
}

#if TAVO_LZW_BOTH_LOOPS
}  // namespace

DecodeResult LzwDecode(DecoderCall& call, LzwState& state) { return Decode<kLzwLoop>(call, state); }

DecodeResult LzwDecodeWith(DecoderCall& call, LzwState& state, LzwLoop loop) {
  return loop == LzwLoop::ByGroup ? Decode<LzwLoop::ByGroup>(call, state) : Decode<LzwLoop::ByCode>(call, state);
}
#endif

}  // namespace tavo
