// Method 10: LZW with adaptive literal coding and reuse of old entries.
#pragma once

#include <cstddef>
#include <cstdint>

#include "expand/decoder_call.h"

namespace tavo {

struct LzwReuseState;  // defined below by the decoder's author

std::size_t LzwReuseStateSize();  // 40214
void LzwReuseInit(LzwReuseState& state);
DecodeResult LzwReuseDecode(DecoderCall& call, LzwReuseState& state);

}  // namespace tavo
