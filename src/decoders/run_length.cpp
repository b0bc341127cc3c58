#include "decoders/run_length.h"

#include <cstring>

namespace tavo {

namespace {

constexpr std::uint8_t kEscape = 0x90;

}  // namespace

void RleInit(RleState& state) {
  state.escapePending = 0;
  state.repeatCount = 0;
}

DecodeResult RleDecode(DecoderCall& call, RleState& state) {
  const std::uint8_t* ip = call.input.data();
  const std::uint8_t* const inEnd = ip + call.input.size();
  std::uint8_t* const outBegin = call.output.data();
  std::uint8_t* const outEnd = outBegin + call.output.size();
  std::uint8_t* o = outBegin;
  bool escapePending = state.escapePending != 0;
  std::uint8_t runByte = static_cast<std::uint8_t>(state.runByte);
  std::size_t repeatCount = state.repeatCount;

  for (;;) {
    // A run, cut off by the room or just read: fill as much as fits.
    if (repeatCount != 0) {
      const std::size_t room = static_cast<std::size_t>(outEnd - o);
      const std::size_t n = repeatCount < room ? repeatCount : room;
      std::memset(o, runByte, n);
      o += n;
      repeatCount -= n;
      if (repeatCount != 0) break;  // the room is used up
    }
    if (o == outEnd || ip == inEnd) break;
    if (escapePending) {
      const std::uint8_t count = *ip++;
      escapePending = false;
      if (count == 0) {
        *o++ = kEscape;  // a literal 0x90; runByte stays
      } else {
        repeatCount = count - 1u;
      }
      continue;
    }
    // A stretch of literals up to the next escape, as far as the room goes.
    std::size_t avail = static_cast<std::size_t>(inEnd - ip);
    const std::size_t room = static_cast<std::size_t>(outEnd - o);
    if (avail > room) avail = room;
    const void* esc = std::memchr(ip, kEscape, avail);
    const std::size_t n = esc ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(esc) - ip) : avail;
    if (n != 0) {
      std::memcpy(o, ip, n);
      runByte = ip[n - 1];
      o += n;
      ip += n;
    }
    if (esc) {
      ++ip;
      escapePending = true;
    }
  }

  state.escapePending = escapePending ? 1 : 0;
  state.runByte = runByte;
  state.repeatCount = static_cast<std::uint16_t>(repeatCount);
  call.consumed = static_cast<std::size_t>(ip - call.input.data());
  call.written = static_cast<std::size_t>(o - outBegin);
  // A 0x90 left pending at the end of the data has no count and is dropped.
  const bool ended = ip == inEnd && call.lastInput && repeatCount == 0;
  return ended ? DecodeResult::StreamEnded : DecodeResult::CallAgain;
}

}  // namespace tavo
