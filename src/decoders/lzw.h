// Methods 8 and 9: LZW in groups of codes, 9 bits up to a width limit, with a
// run-length stage for method 8.
#pragma once

#include <cstdint>

#include "expand/decoder_call.h"

namespace tavo {

struct LzwState;  // defined below by the decoder's author

void LzwInit(LzwState& state, std::uint16_t widthLimit, std::uint8_t runLengthOn);
DecodeResult LzwDecode(DecoderCall& call, LzwState& state);

}  // namespace tavo
