// Method 3: bytes with runs written as 0x90 escapes.
#pragma once

#include <cstdint>

#include "decoders/decoder_call.h"

namespace tavo {

// The run-length decoder's three variables. They live outside the work area;
// `runByte` is deliberately left alone by RleInit.
struct RleState {
  std::uint16_t escapePending = 0;  // a 0x90 came and its count byte has not
  std::uint16_t runByte = 0;        // the last byte emitted as a literal
  std::uint16_t repeatCount = 0;    // copies of runByte still to emit
};

void RleInit(RleState& state);
DecodeResult RleDecode(DecoderCall& call, RleState& state);

}  // namespace tavo
