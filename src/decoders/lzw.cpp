#include "decoders/lzw.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace tavo {

namespace {

constexpr std::uint8_t kEscape = 0x90;

// Where the decoder goes next inside one call.
enum class Step : std::uint8_t {
  Process,   // process `code`
  Emit,      // emit what stringStack holds (through the run-length stage for method 8)
  Run,       // emit the rest of a run of runByte, then go on emitting
  NextCode,  // extract the next code, fetching a new group when this one is done
  Complete,  // complete a group in carryBytes from the front of the new input
};

// Strings are built downwards from kStackBase; the bytes above it are
// never used.
constexpr std::size_t kStackBase = kLzwStackSize - 8;

}  // namespace

void LzwInit(LzwState& state, std::uint16_t widthLimit, std::uint8_t runLengthOn) {
  if (widthLimit > kLzwMaxWidth) widthLimit = kLzwMaxWidth;  // the pump refuses these
  state.stackDepth = 0;
  state.currentCode = kLzwClearCode;
  state.runLengthOn = runLengthOn ? 1 : 0;
  state.escapePending = 0;
  state.codeWidth = kLzwFirstWidth;
  state.largestCode = (1u << kLzwFirstWidth) - 1;
  state.tableLimit = static_cast<std::uint16_t>(1u << widthLimit);
  state.bitOffset = 0;
  state.groupBytes = 0;
  state.resumePoint = LzwResume::Start;
  state.widthLimit = widthLimit;
}

// Why no chain walk can leave the tables or overflow stringStack: a code above
// nextFreeCode is refused as bad, and so is a first code after a clear that is
// not a literal (previousCode is kLzwNoCode then). So every entry e from 257
// up gets a prefix below e: either a code that was below nextFreeCode when it
// came, or the code equal to it, for which an entry was made at once. Chains
// therefore strictly descend through entries made since the last clear, never
// touch uninitialised entries, and hold at most nextFreeCode - 256 + 1 bytes,
// plus one for a code equal to nextFreeCode: at most 7937 bytes, which fit
// below kStackBase. Code 256 is never a prefix (it is the clear code, never
// an incoming code).
static_assert(kLzwTableSize - 256 + 1 <= kStackBase);

// Lengths are kept exactly below this; strings of it or more take the walk
// onto the stack.
constexpr unsigned kLongString = 255;

DecodeResult LzwDecode(DecoderCall& call, LzwState& s) {
  const std::uint8_t* const in = call.input.data();
  const std::size_t inCount = call.input.size();
  std::uint8_t* const outBegin = call.output.data();
  std::uint8_t* const outEnd = outBegin + call.output.size();
  std::uint8_t* o = outBegin;

  // Working copies; written back only when the call returns CallAgain.
  unsigned firstByte = s.firstByte;
  unsigned code = s.currentCode;
  unsigned previousCode = s.previousCode;
  unsigned runByte = s.runByte;
  std::size_t repeatCount = s.repeatCount;
  bool escapePending = s.escapePending != 0;
  const bool runLength = s.runLengthOn != 0;
  unsigned codeWidth = s.codeWidth;
  unsigned largestCode = s.largestCode;
  const unsigned tableLimit = s.tableLimit;
  const unsigned widthLimit = s.widthLimit;
  unsigned groupEnd = s.groupEnd;
  unsigned bitOffset = s.bitOffset;
  unsigned nextFreeCode = s.nextFreeCode;
  std::size_t groupBytes = s.groupBytes;
  // The bytes of the current group start at `groupStart` in the input (for a
  // group in carryBytes: the bytes it took from the input start there).
  // Everything before groupStart counts as consumed.
  std::size_t groupStart = 0;
  const std::uint8_t* group = (s.codePosition & kLzwInCarry) ? s.carryBytes : in;
  unsigned previousLength = s.previousLength;
  // Indexed by code - 256.
  std::uint16_t* const prefix = s.prefixTable;
  std::uint8_t* const suffix = s.suffixTable;
  std::uint8_t* const lengths = s.lengthTable;
  std::uint8_t* const stackEnd = s.stringStack + kStackBase;
  std::uint8_t* sp = stackEnd - s.stackDepth;

  Step step;
  switch (s.resumePoint) {
    case LzwResume::Start:
      group = in;
      code = kLzwClearCode;
      step = Step::Process;
      break;
    case LzwResume::EmitString:
      step = Step::Emit;
      break;
    case LzwResume::InRun:
      step = Step::Run;
      break;
    case LzwResume::NeedGroupBytes:
      step = Step::Complete;
      break;
    case LzwResume::CodePending:
      step = Step::Process;
      break;
    default:  // a damaged state block: nothing sensible to go on with
      call.consumed = inCount;
      call.written = 0;
      return DecodeResult::StreamEnded;
  }

  LzwResume resume;
  for (;;) {
    switch (step) {
      case Step::NextCode: {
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
              resume = LzwResume::NeedGroupBytes;
              goto save;
            }
            if (left < 2) goto ended;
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
        std::uint32_t bits = p[0] | static_cast<std::uint32_t>(p[1]) << 8;
        if (shift + codeWidth > 16) bits |= static_cast<std::uint32_t>(p[2]) << 16;
        code = (bits >> shift) & ((1u << codeWidth) - 1);
        bitOffset += codeWidth;
        step = Step::Process;
        [[fallthrough]];
      }

      case Step::Process: {
        if (o == outEnd) {
          resume = LzwResume::CodePending;
          goto save;
        }
        if (code == kLzwClearCode) {
          nextFreeCode = kLzwClearCode;
          groupEnd = 0;  // the rest of the group is skipped
          codeWidth = kLzwFirstWidth;
          largestCode = (1u << kLzwFirstWidth) - 1;
          previousCode = kLzwNoCode;
          previousLength = 0;
          step = Step::NextCode;
          break;
        }
        const unsigned c = code;
        // A code below nextFreeCode names an entry whose length is known; the
        // one equal to it is the previous string and its own first byte.
        unsigned length;
        if (c < nextFreeCode) {
          length = c < 256 ? 1 : lengths[c - 256];
        } else {
          // Anything further up is not a code of a sane stream.
          if (c > nextFreeCode || previousCode >= nextFreeCode) goto ended;
          length = previousLength + 1;
        }
        // The string is written back to front, its last byte first, in one
        // pass down the chain: straight into the room when it fits there,
        // else onto the stack, which the emit step then empties (escapes
        // are only noted for the room).
        const bool direct = length < kLongString && length <= static_cast<std::size_t>(outEnd - o);
        std::uint8_t* const top = direct ? o + length : stackEnd;
        std::uint8_t* p = top;
        bool escape = false;  // for method 8: the string holds an escape byte
        unsigned x = c;
        if (c >= nextFreeCode) {
          *--p = static_cast<std::uint8_t>(firstByte);
          escape = firstByte == kEscape;
          x = previousCode;
        }
        // Lengths and chains always agree, and no chain outgrows the stack;
        // a string that did would end the stream here.
        if (direct) {
          // Counted by the length, so the loop's end is known before the
          // walk gets there.
          while (p != o + 1) {
            if (x < 256) goto ended;
            const std::uint8_t b = suffix[x - 256];
            *--p = b;
            escape |= b == kEscape;
            x = prefix[x - 256];
          }
        } else {
          while (x >= 256) {
            if (p == s.stringStack + 1) goto ended;
            *--p = suffix[x - 256];
            x = prefix[x - 256];
          }
        }
        if (x >= 256) goto ended;
        *--p = static_cast<std::uint8_t>(x);
        escape |= x == kEscape;
        firstByte = x;
        if (nextFreeCode < tableLimit) {
          prefix[nextFreeCode - 256] = static_cast<std::uint16_t>(previousCode);
          suffix[nextFreeCode - 256] = static_cast<std::uint8_t>(firstByte);
          lengths[nextFreeCode - 256] = static_cast<std::uint8_t>(std::min(previousLength + 1, kLongString));
          if (++nextFreeCode > largestCode) {
            groupEnd = 0;
            ++codeWidth;
            largestCode = codeWidth == widthLimit ? tableLimit : (1u << codeWidth) - 1;
          }
        }
        previousCode = code;
        previousLength = std::min(static_cast<unsigned>(top - p), kLongString);
        if (!direct) {
          sp = p;
          step = Step::Emit;
          break;
        }
        // In the room. Method 8: the bytes stand as written unless they hold
        // an escape or one is pending; then they go through the run-length
        // stage from the stack.
        if (!runLength || (!escape && !escapePending)) {
          o += length;
          if (runLength) runByte = o[-1];
          step = Step::NextCode;
          break;
        }
        sp = stackEnd - length;
        std::memcpy(sp, o, length);
        step = Step::Emit;
        break;
      }

      case Step::Emit:
        if (!runLength) {
          const std::size_t n = static_cast<std::size_t>(stackEnd - sp);
          const std::size_t room = static_cast<std::size_t>(outEnd - o);
          if (n > room) {
            std::memcpy(o, sp, room);
            o = outEnd;
            sp += room;
            resume = LzwResume::EmitString;
            goto save;
          }
          std::memcpy(o, sp, n);
          o += n;
          sp = stackEnd;
          step = Step::NextCode;
          break;
        }
        {
          // Method 8: the run-length stage, a byte of the stack at a time
          // but with literal stretches copied whole.
          bool runFollows = false;
          while (sp != stackEnd) {
            if (o == outEnd) {
              resume = LzwResume::EmitString;
              goto save;
            }
            if (escapePending) {
              const unsigned count = *sp++;
              if (count == 0) {
                *o++ = kEscape;  // a literal 0x90; runByte stays
                escapePending = false;
                continue;
              }
              repeatCount = count - 1;
              runFollows = true;
              break;
            }
            std::size_t avail = static_cast<std::size_t>(stackEnd - sp);
            const std::size_t room = static_cast<std::size_t>(outEnd - o);
            if (avail > room) avail = room;
            const void* esc = std::memchr(sp, kEscape, avail);
            const std::size_t n =
                esc ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(esc) - sp) : avail;
            if (n != 0) {
              std::memcpy(o, sp, n);
              runByte = sp[n - 1];
              o += n;
              sp += n;
            }
            if (esc) {
              ++sp;
              escapePending = true;  // its count may come from the next code
            }
          }
          if (!runFollows) {
            step = Step::NextCode;
            break;
          }
        }
        step = Step::Run;
        [[fallthrough]];

      case Step::Run: {
        const std::size_t room = static_cast<std::size_t>(outEnd - o);
        if (repeatCount > room) {
          std::memset(o, static_cast<int>(runByte), room);
          o = outEnd;
          repeatCount -= room;
          resume = LzwResume::InRun;
          goto save;
        }
        std::memset(o, static_cast<int>(runByte), repeatCount);
        o += repeatCount;
        repeatCount = 0;
        escapePending = false;
        step = sp == stackEnd ? Step::NextCode : Step::Emit;
        break;
      }

      case Step::Complete: {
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
          if (!call.lastInput) {
            groupStart = inCount;
            groupBytes = 0;
            resume = LzwResume::NeedGroupBytes;
            goto save;
          }
          if (have < 2) goto ended;
          size = have;  // a short final group
          groupBytes = inCount;
        }
        group = s.carryBytes;
        bitOffset = 0;
        groupEnd = static_cast<unsigned>(8 * size) - codeWidth + 1;
        step = Step::NextCode;
        break;
      }
    }
  }

save:
  s.stackDepth = static_cast<std::uint16_t>(stackEnd - sp);
  s.firstByte = static_cast<std::uint16_t>(firstByte);
  s.currentCode = static_cast<std::uint16_t>(code);
  s.previousCode = static_cast<std::uint16_t>(previousCode);
  s.runByte = static_cast<std::uint16_t>(runByte);
  s.repeatCount = static_cast<std::uint16_t>(repeatCount);
  s.escapePending = escapePending ? 1 : 0;
  s.codeWidth = static_cast<std::uint16_t>(codeWidth);
  s.largestCode = static_cast<std::uint16_t>(largestCode);
  s.groupEnd = static_cast<std::uint16_t>(groupEnd);
  s.bitOffset = static_cast<std::uint16_t>(bitOffset);
  s.nextFreeCode = static_cast<std::uint16_t>(nextFreeCode);
  s.groupBytes = static_cast<std::uint16_t>(groupBytes);
  s.codePosition = static_cast<std::uint16_t>((group == s.carryBytes ? kLzwInCarry : 0) | (bitOffset >> 3));
  s.nextGroupPosition = static_cast<std::uint16_t>(groupBytes);
  s.resumePoint = resume;
  s.previousLength = static_cast<std::uint16_t>(previousLength);
  call.consumed = groupStart;
  call.written = static_cast<std::size_t>(o - outBegin);
  return DecodeResult::CallAgain;

ended:
  call.consumed = inCount;
  call.written = static_cast<std::size_t>(o - outBegin);
  return DecodeResult::StreamEnded;
}

}  // namespace tavo
