// Method 11: LZ77 over an 8192-byte history with one Huffman tree.
#pragma once

#include <cstdint>

#include "expand/decoder_call.h"

namespace tavo {

struct LzHuffmanState;  // defined below by the decoder's author

void LzHuffmanInit(LzHuffmanState& state);
DecodeResult LzHuffmanDecode(DecoderCall& call, LzHuffmanState& state);

}  // namespace tavo
