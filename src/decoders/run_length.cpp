/*
 * Runs the shared run-length stage over one call's buffers. RleDecode loads the saved state into a
 * local stage, lets it work until input or room is used up, then saves it back, so an escape or a
 * run may be split between calls.
 */
#include "decoders/run_length.h"

#include "decoders/run_length_stage.h"

namespace tavo {

void RleInit(RleState& state) {
  state.escapePending = 0;
  state.repeatCount = 0;
}

DecodeResult RleDecode(DecoderCall& call, RleState& state) {
  const std::uint8_t* ip = call.input.data();
  const std::uint8_t* const inEnd = ip + call.input.size();
  std::uint8_t* const outBegin = call.output.data();
  std::uint8_t* o = outBegin;
  RunLengthStage stage{state.escapePending != 0, static_cast<std::uint8_t>(state.runByte), state.repeatCount};
  stage.Pass(ip, inEnd, o, outBegin + call.output.size());

  state.escapePending = stage.escapePending ? 1 : 0;
  state.runByte = stage.runByte;
  // At most 254 (count byte 255 less one) comes from an escape, so narrowing loses nothing.
  state.repeatCount = static_cast<std::uint16_t>(stage.repeatCount);
  call.consumed = static_cast<std::size_t>(ip - call.input.data());
  call.written = static_cast<std::size_t>(o - outBegin);
  // A 0x90 left pending at the end of the data has no count and is dropped.
  const bool ended = ip == inEnd && call.lastInput && stage.repeatCount == 0;
  return ended ? DecodeResult::StreamEnded : DecodeResult::CallAgain;
}

}  // namespace tavo
