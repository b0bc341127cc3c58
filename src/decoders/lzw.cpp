#include "decoders/lzw.h"

#include <bit>
#include <cstring>

#include "decoders/run_length_stage.h"
#include "platform/bytes.h"

namespace tavo {

namespace {

// Where the decoder goes next inside one call.
enum class Step : std::uint8_t {
  Process,   // process `code`
  Emit,      // emit what stringStack holds (through the run-length stage for method 8)
  Run,       // emit the rest of a run of runByte, then go on emitting
  NextCode,  // extract the next code, fetching a new group when this one is done
  Complete,  // complete a group in carryBytes from the front of the new input
};

// Strings are built downwards from kStackBase, in 8-byte words while the
// walk goes on; the bytes above kStackBase are never used.
constexpr std::size_t kStackBase = kLzwStackSize - 8;

inline void StoreLittleN(std::uint8_t* to, std::uint64_t value, unsigned n) {
  for (unsigned i = 0; i < n; ++i) to[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// Copies whole 8-byte words that were stored as words (so each load is
// served by one earlier store).
inline void CopyWords(std::uint8_t* to, const std::uint8_t* from, std::size_t n) {
  for (std::size_t i = 0; i < n; i += 8) {
    std::uint64_t w;
    std::memcpy(&w, from + i, 8);
    std::memcpy(to + i, &w, 8);
  }
}

void SetWidthLimit(LzwState& state, std::uint16_t widthLimit) {
  state.tableLimit = static_cast<std::uint16_t>(1u << widthLimit);
  state.widthLimit = widthLimit;
}

}  // namespace

void LzwInit(LzwState& state, std::uint16_t widthLimit, std::uint8_t runLengthOn) {
  if (widthLimit > kLzwMaxWidth) widthLimit = kLzwMaxWidth;
  state.stackDepth = 0;
  state.currentCode = kLzwClearCode;
  state.runLengthOn = runLengthOn ? 1 : 0;
  state.escapePending = 0;
  state.codeWidth = kLzwFirstWidth;
  state.largestCode = (1u << kLzwFirstWidth) - 1;
  state.bitOffset = 0;
  state.groupBytes = 0;
  state.resumePoint = LzwResume::Start;
  for (unsigned i = 0; i < 256; ++i) {
    state.prefixTable[i] = 0;
    state.suffixTable[i] = static_cast<std::uint8_t>(i);
  }
  SetWidthLimit(state, widthLimit);
}

void LzwRleInit(LzwState& state) {
  LzwInit(state, kLzwMaxWidth, 1);
  state.resumePoint = LzwResume::NeedWidth;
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
  // repeatCount means something only inside a run; the state block keeps
  // escapePending set while the run its count began is still being written,
  // where the stage clears it as it takes the count.
  const bool inRun = s.resumePoint == LzwResume::InRun;
  RunLengthStage stage{!inRun && s.escapePending != 0, static_cast<std::uint8_t>(s.runByte),
                       inRun ? s.repeatCount : std::size_t{0}};
  const bool runLength = s.runLengthOn != 0;
  unsigned codeWidth = s.codeWidth;
  unsigned largestCode = s.largestCode;
  unsigned groupEnd = s.groupEnd;
  unsigned bitOffset = s.bitOffset;
  unsigned nextFreeCode = s.nextFreeCode;
  std::size_t groupBytes = s.groupBytes;
  // The bytes of the current group start at `groupStart` in the input (for a
  // group in carryBytes: the bytes it took from the input start there).
  // Everything before groupStart counts as consumed.
  std::size_t groupStart = 0;
  const std::uint8_t* group = (s.codePosition & kLzwInCarry) ? s.carryBytes : in;
  std::uint16_t* const prefix = s.prefixTable;
  std::uint8_t* const suffix = s.suffixTable;
  std::uint8_t* const stackEnd = s.stringStack + kStackBase;
  std::uint8_t* sp = stackEnd - s.stackDepth;

  Step step;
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
      call.consumed = 1;
      call.written = 0;
      s.widthLimit = in[0];
      if (in[0] > kLzwMaxWidth) return DecodeResult::Refused;
      SetWidthLimit(s, in[0]);
      groupStart = 1;  // the codes follow it
      group = in;
      code = kLzwClearCode;
      step = Step::Process;
      break;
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

  const unsigned tableLimit = s.tableLimit;
  const unsigned widthLimit = s.widthLimit;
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
        std::uint32_t bits = Le16(p);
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
          step = Step::NextCode;
          break;
        }
        unsigned c = code;
        // The walk gathers the string's bytes in a register, 8 at a time:
        // each byte visited goes in at the bottom, so the register holds the
        // bytes in string order, and a full register is stored below the
        // ones before it on the stack. Short strings never touch the stack,
        // and no wide load ever reads bytes stored one at a time.
        std::uint64_t head = 0;
        unsigned headCount = 0;
        if (c >= nextFreeCode) {
          // The code being defined right now: the previous string and its own
          // first byte. Anything further up is not a code of a sane stream.
          if (c > nextFreeCode || previousCode >= nextFreeCode) goto ended;
          head = firstByte;
          headCount = 1;
          c = previousCode;
        }
        while (c >= 256) {
          head = head << 8 | suffix[c];
          c = prefix[c];
          if (++headCount == 8) {
            sp -= 8;
            PutLe64(sp, head);
            head = 0;
            headCount = 0;
          }
        }
        head = head << 8 | c;
        ++headCount;
        firstByte = c;
        if (nextFreeCode < tableLimit) {
          prefix[nextFreeCode] = static_cast<std::uint16_t>(previousCode);
          suffix[nextFreeCode] = static_cast<std::uint8_t>(firstByte);
          if (++nextFreeCode > largestCode) {
            groupEnd = 0;
            ++codeWidth;
            largestCode = codeWidth == widthLimit ? tableLimit : (1u << codeWidth) - 1;
          }
        }
        previousCode = code;

        // The string is the headCount bytes of `head`, then the stack.
        const std::size_t room = static_cast<std::size_t>(outEnd - o);
        const std::size_t rest = static_cast<std::size_t>(stackEnd - sp);
        if (!runLength) {
          if (room >= 8 && room >= headCount + rest) {
            PutLe64(o, head);
            o += headCount;
            if (rest != 0) {
              CopyWords(o, sp, rest);
              o += rest;
              sp = stackEnd;
            }
            step = Step::NextCode;
            break;
          }
        } else if (rest == 0 && stage.PassWord(head, headCount, o, outEnd)) {
          step = Step::NextCode;
          break;
        }
        // The slow way: the whole string on the stack.
        sp -= headCount;
        StoreLittleN(sp, head, headCount);
        step = Step::Emit;
        [[fallthrough]];
      }

      case Step::Emit:
      case Step::Run:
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
          // Method 8: the string through the run-length stage; an escape at
          // its end takes its count from the next code's string.
          const std::uint8_t* from = sp;
          stage.Pass(from, stackEnd, o, outEnd);
          sp += from - sp;
          if (stage.repeatCount != 0) {
            resume = LzwResume::InRun;
            goto save;
          }
          if (sp != stackEnd) {
            resume = LzwResume::EmitString;
            goto save;
          }
          step = Step::NextCode;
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
  s.runByte = stage.runByte;
  s.repeatCount = static_cast<std::uint16_t>(stage.repeatCount);
  s.escapePending = stage.escapePending || stage.repeatCount != 0 ? 1 : 0;
  s.codeWidth = static_cast<std::uint16_t>(codeWidth);
  s.largestCode = static_cast<std::uint16_t>(largestCode);
  s.groupEnd = static_cast<std::uint16_t>(groupEnd);
  s.bitOffset = static_cast<std::uint16_t>(bitOffset);
  s.nextFreeCode = static_cast<std::uint16_t>(nextFreeCode);
  s.groupBytes = static_cast<std::uint16_t>(groupBytes);
  s.codePosition = static_cast<std::uint16_t>((group == s.carryBytes ? kLzwInCarry : 0) | (bitOffset >> 3));
  s.nextGroupPosition = static_cast<std::uint16_t>(groupBytes);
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
