#include "decoders/lzw.h"

#include <bit>
#include <cstring>

#include "decoders/run_length_stage.h"
#include "platform/bytes.h"

namespace tavo {

namespace {

// What a call does once the window's new bytes are passed on.
enum class Next : std::uint8_t {
  Decode,     // decode more codes into the window
  Complete,   // complete the group in carryBytes from the front of this call's input
  WaitInput,  // all input is consumed inside a group: return for more
  Finish,     // the stream has ended
};

void SetWidthLimit(LzwState& state, std::uint16_t widthLimit) {
  state.tableLimit = static_cast<std::uint16_t>(1u << widthLimit);
  state.widthLimit = widthLimit;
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
[[gnu::noinline, gnu::cold]] std::uint32_t Slide(LzwWindow& w, std::uint32_t& fill, std::uint32_t& passed,
                                                 unsigned nextFreeCode) {
  std::uint32_t from = fill - static_cast<std::uint32_t>(kLzwWindowKeep);
  if (passed < from) from = passed;
  const std::uint32_t delta = from - static_cast<std::uint32_t>(kLzwWindowData);
  std::memmove(w.bytes + kLzwWindowData, w.bytes + from, fill - from);
  fill -= delta;
  passed -= delta;
  const LzwEntry first = LzwEntryOf(from, 0);
  const LzwEntry shift = LzwEntryOf(delta, 0);
  for (unsigned e = kLzwClearCode + 1; e < nextFreeCode; ++e) {
    LzwEntry& entry = w.entries[e];
    entry = entry < kLzwGone && entry >= first ? entry - shift : entry | kLzwGone;
  }
  return delta;
}

[[gnu::noinline, gnu::cold]] void StartWindow(LzwWindow& w) {
  for (unsigned i = 0; i < 256; ++i) {
    w.bytes[i] = static_cast<std::uint8_t>(i);
    w.entries[i] = LzwEntryOf(i, 1);
  }
  std::memset(w.bytes + 256, 0, kLzwWindowData - 256);
}

}  // namespace

[[gnu::noinline]] void LzwInit(LzwState& state, LzwWindow& window, std::uint16_t widthLimit,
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
  for (unsigned i = 0; i < 256; ++i) {
    state.prefixTable[i] = 0;
    state.suffixTable[i] = static_cast<std::uint8_t>(i);
  }
  SetWidthLimit(state, widthLimit);
}

void LzwRleInit(LzwState& state, LzwWindow& window) {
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
// entries are those same counts, one more than the prefix's each.
static_assert(kLzwTableSize - 1 - 255 == kLzwLongestString);

DecodeResult LzwDecode(DecoderCall& call, LzwState& s) {
  const std::uint8_t* const in = call.input.data();
  const std::size_t inCount = call.input.size();
  std::uint8_t* const outBegin = call.output.data();
  std::uint8_t* const outEnd = outBegin + call.output.size();
  std::uint8_t* o = outBegin;
  LzwWindow& w = *s.window;
  std::uint8_t* const bytes = w.bytes;
  LzwEntry* const entries = w.entries;

  // Working copies; written back only when the call returns CallAgain.
  unsigned previousCode = s.previousCode;
  RunLengthStage stage{s.escapePending != 0, static_cast<std::uint8_t>(s.runByte), s.repeatCount};
  const bool runLength = s.runLengthOn != 0;
  unsigned codeWidth = s.codeWidth;
  unsigned largestCode = s.largestCode;
  unsigned groupEnd = s.groupEnd;
  unsigned bitOffset = s.bitOffset;
  unsigned nextFreeCode = s.nextFreeCode;
  std::size_t groupBytes = s.groupBytes;
  std::uint32_t fill = s.fill;
  std::uint32_t passed = s.passed;
  std::uint32_t previousLength = s.previousLength;
  // The bytes of the current group start at `groupStart` in the input (for a
  // group in carryBytes: the bytes it took from the input start there).
  // Everything before groupStart counts as consumed.
  std::size_t groupStart = 0;
  const std::uint8_t* group = s.groupInCarry ? s.carryBytes : in;
  std::uint16_t* const prefix = s.prefixTable;
  std::uint8_t* const suffix = s.suffixTable;

  Next next;
  switch (s.resumePoint) {
    case LzwResume::NeedWidth:
      // Method 8: the stream's first byte is its width limit.
      if (inCount == 0) {
        call.consumed = 0;
        call.written = 0;
        if (!call.lastInput) return DecodeResult::CallAgain;
        s.widthLimit = kLzwNoWidth;
        return DecodeResult::Refused;
      }
      s.widthLimit = in[0];
      if (in[0] > kLzwMaxWidth) {
        call.consumed = 1;
        call.written = 0;
        return DecodeResult::Refused;
      }
      SetWidthLimit(s, in[0]);
      groupStart = 1;  // the codes follow it
      [[fallthrough]];
    case LzwResume::Start:
      // The stream starts as after a clear.
      StartWindow(w);
      fill = passed = static_cast<std::uint32_t>(kLzwWindowData);
      previousLength = 0;
      nextFreeCode = kLzwClearCode;
      groupEnd = 0;
      previousCode = kLzwNoCode;
      group = in;
      next = Next::Decode;
      break;
    case LzwResume::EmitString:
    case LzwResume::InRun:
      next = Next::Decode;
      break;
    case LzwResume::NeedGroupBytes:
      next = Next::Complete;
      break;
    case LzwResume::Draining:
      groupStart = inCount;
      next = Next::Finish;
      break;
    default:  // a damaged state block: nothing sensible to go on with
      call.consumed = inCount;
      call.written = 0;
      return DecodeResult::StreamEnded;
  }

  const unsigned tableLimit = s.tableLimit;
  const unsigned widthLimit = s.widthLimit;
  LzwResume resume;
  for (;;) {
    // Pass on what the window holds beyond what the room took before.
    if (!runLength) {
      std::size_t n = fill - passed;
      const std::size_t room = static_cast<std::size_t>(outEnd - o);
      if (n > room) n = room;
      std::memcpy(o, bytes + passed, n);
      o += n;
      passed += static_cast<std::uint32_t>(n);
    } else {
      const std::uint8_t* from = bytes + passed;
      stage.Pass(from, bytes + fill, o, outEnd);
      passed = static_cast<std::uint32_t>(from - bytes);
    }
    const bool pending = passed != fill || stage.repeatCount != 0;
    if (next == Next::Finish && !pending) goto ended;
    if (next == Next::WaitInput) {
      resume = LzwResume::NeedGroupBytes;
      goto save;
    }
    if (o == outEnd) {
      resume = next == Next::Finish     ? LzwResume::Draining
               : next == Next::Complete ? LzwResume::NeedGroupBytes
               : stage.repeatCount != 0 ? LzwResume::InRun
                                        : LzwResume::EmitString;
      goto save;
    }
    // The room is not used up, so the window holds nothing more for it.

    if (next == Next::Complete) {
      // carryBytes holds the front of a group; take the rest from the input.
      std::size_t have = s.carryCount;
      const std::size_t needed = codeWidth - have;
      std::size_t size = codeWidth;
      if (needed <= inCount) {
        std::memcpy(s.carryBytes + have, in, needed);
        groupBytes = needed;
        s.carryCount = static_cast<std::uint16_t>(codeWidth);
      } else {
        if (inCount != 0) std::memcpy(s.carryBytes + have, in, inCount);
        have += inCount;
        s.carryCount = static_cast<std::uint16_t>(have);
        if (!call.lastInput || have < 2) {
          groupStart = inCount;
          groupBytes = 0;
          next = call.lastInput ? Next::Finish : Next::WaitInput;
          continue;
        }
        size = have;  // a short final group
        groupBytes = inCount;
      }
      group = s.carryBytes;
      bitOffset = 0;
      groupEnd = static_cast<unsigned>(8 * size) - codeWidth + 1;
      next = Next::Decode;
    }

    // Decode ahead of the room, up to as much as it holds.
    const std::size_t room = static_cast<std::size_t>(outEnd - o);
    std::uint32_t aheadEnd = passed + static_cast<std::uint32_t>(room < kLzwAhead ? room : kLzwAhead);
    while (fill < aheadEnd) {
      if (fill > kLzwWindowSlideAt) aheadEnd -= Slide(w, fill, passed, nextFreeCode);
      if (bitOffset >= groupEnd) {
        // Fetch the next group; the one just finished counts as consumed.
        groupStart += groupBytes;
        const std::size_t left = inCount - groupStart;
        std::size_t size = codeWidth;
        if (left < codeWidth) {
          if (!call.lastInput) {
            if (left != 0) std::memcpy(s.carryBytes, in + groupStart, left);
            s.carryCount = static_cast<std::uint16_t>(left);
            groupStart = inCount;
            groupBytes = 0;
            next = Next::WaitInput;
            break;
          }
          if (left < 2) {
            groupStart = inCount;
            next = Next::Finish;
            break;
          }
          size = left;  // a short final group
        }
        group = in + groupStart;
        groupBytes = size;
        bitOffset = 0;
        groupEnd = static_cast<unsigned>(8 * size) - codeWidth + 1;
      }
      // Extract: the code's bits lie in 2 or 3 bytes of the group, all
      // within it because bitOffset < groupEnd.
      const std::uint8_t* p = group + (bitOffset >> 3);
      const unsigned shift = bitOffset & 7;
      std::uint32_t bits = Le16(p);
      if (shift + codeWidth > 16) bits |= static_cast<std::uint32_t>(p[2]) << 16;
      const unsigned code = (bits >> shift) & ((1u << codeWidth) - 1);
      bitOffset += codeWidth;

      if (code == kLzwClearCode) {
        nextFreeCode = kLzwClearCode;
        groupEnd = 0;  // the rest of the group is skipped
        codeWidth = kLzwFirstWidth;
        largestCode = (1u << kLzwFirstWidth) - 1;
        previousCode = kLzwNoCode;
        continue;
      }
      // The previous string was written just below: it ends at `fill`.
      const std::uint32_t previousAt = fill - previousLength;
      std::uint8_t* const to = bytes + fill;
      std::uint32_t length;
      unsigned firstByte;
      if (code < nextFreeCode) {
        const LzwEntry e = entries[code];
        length = e & kLzwLengthMask;
        if (e < kLzwGone) [[likely]] {
          firstByte = CopyString(to, bytes + (e >> kLzwLengthBits), length);
        } else {
          // Gone: written from its chain, and found here from now on.
          WalkString(to, code, length, prefix, suffix);
          firstByte = to[0];
          entries[code] = LzwEntryOf(fill, length);
        }
      } else {
        // The code being defined right now: the previous string and its own
        // first byte. Anything further up is not a code of a sane stream.
        if (code > nextFreeCode || previousCode >= nextFreeCode) {
          groupStart = inCount;
          next = Next::Finish;
          break;
        }
        const std::uint8_t* const from = bytes + previousAt;
        firstByte = CopyString(to, from, previousLength);
        to[previousLength] = static_cast<std::uint8_t>(firstByte);
        length = previousLength + 1;
      }
      if (nextFreeCode < tableLimit) {
        prefix[nextFreeCode] = static_cast<std::uint16_t>(previousCode);
        suffix[nextFreeCode] = static_cast<std::uint8_t>(firstByte);
        entries[nextFreeCode] = LzwEntryOf(previousAt, previousLength + 1);
        if (++nextFreeCode > largestCode) {
          groupEnd = 0;
          ++codeWidth;
          largestCode = codeWidth == widthLimit ? tableLimit : (1u << codeWidth) - 1;
        }
      }
      previousCode = code;
      previousLength = length;
      fill += length;
    }
  }

save:
  s.previousCode = static_cast<std::uint16_t>(previousCode);
  s.runByte = stage.runByte;
  s.repeatCount = static_cast<std::uint16_t>(stage.repeatCount);
  s.escapePending = stage.escapePending ? 1 : 0;
  s.codeWidth = static_cast<std::uint16_t>(codeWidth);
  s.largestCode = static_cast<std::uint16_t>(largestCode);
  s.groupEnd = static_cast<std::uint16_t>(groupEnd);
  s.bitOffset = static_cast<std::uint16_t>(bitOffset);
  s.nextFreeCode = static_cast<std::uint16_t>(nextFreeCode);
  s.groupBytes = static_cast<std::uint16_t>(groupBytes);
  s.groupInCarry = group == s.carryBytes ? 1 : 0;
  s.fill = fill;
  s.passed = passed;
  s.previousLength = previousLength;
  s.resumePoint = resume;
  call.consumed = groupStart;
  call.written = static_cast<std::size_t>(o - outBegin);
  return DecodeResult::CallAgain;

ended:
  call.consumed = inCount;
  call.written = static_cast<std::size_t>(o - outBegin);
  return DecodeResult::StreamEnded;
}

}  // namespace tavo
