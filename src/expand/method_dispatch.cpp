// Which decoder serves which storage method.
#include "decoders/lz_huffman.h"
#include "decoders/lzw.h"
#include "decoders/lzw_reuse.h"
#include "decoders/run_length.h"
#include "expand/block_pump.h"

namespace tavo {

// The decoders' states take turns in the same work area, so its size must cover the largest of
// them. Changing a state's layout can break these checks.
static_assert(sizeof(LzwReuseState) == kWorkAreaSize, "the work area is the method-10 state block");
static_assert(sizeof(LzwState) <= kWorkAreaSize && sizeof(LzHuffmanState) <= kWorkAreaSize);

// Stored data counts as supported although it has no decoder below. A new method needs its case
// here and in both switches that follow.
bool MethodSupported(std::uint8_t method) {
  switch (method) {
    case MethodStored:
    case MethodRunLength:
    case MethodLzwRle:
    case MethodLzw13:
    case MethodLzwReuse:
    case MethodLzHuffman:
      return true;
    default:
      return false;
  }
}

// Must run before the first CallDecoder of a member: it overwrites whatever state the previous
// member's decoder left in the work area. The run-length state lives outside that area, so the
// other methods leave it untouched.
void StartDecoder(Expansion& expansion, std::uint8_t method) {
  switch (method) {
    case MethodRunLength:
      RleInit(expansion.rle);
      break;
    case MethodLzwRle:
      LzwRleInit(StateIn<LzwState>(expansion.workArea), LzwWindowIn(expansion.lent));
      break;
    case MethodLzw13:
      // Method 9 gets its width limit of 13 from here, whereas method 8's start is given none.
      // Both fill an LzwState, which is why one LzwDecode call serves them in CallDecoder.
      LzwInit(StateIn<LzwState>(expansion.workArea), LzwWindowIn(expansion.lent), 13, 0);
      break;
    case MethodLzwReuse:
      LzwReuseInit(StateIn<LzwReuseState>(expansion.workArea));
      break;
    case MethodLzHuffman:
      LzHuffmanInit(StateIn<LzHuffmanState>(expansion.workArea));
      break;
    default:
      break;
  }
}

DecodeResult CallDecoder(Expansion& expansion, std::uint8_t method, DecoderCall& call) {
  switch (method) {
    case MethodRunLength:
      return RleDecode(call, expansion.rle);
    case MethodLzwRle:
    case MethodLzw13:
      return LzwDecode(call, StateIn<LzwState>(expansion.workArea));
    case MethodLzwReuse:
      return LzwReuseDecode(call, StateIn<LzwReuseState>(expansion.workArea));
    case MethodLzHuffman:
      return LzHuffmanDecode(call, StateIn<LzHuffmanState>(expansion.workArea));
    // Claims the whole input and reports an ended stream with no output, so a caller looping until
    // the end does not spin.
    default:
      // Only expandable methods reach the pump.
      call.consumed = call.input.size();
      call.written = 0;
      return DecodeResult::StreamEnded;
  }
}

}  // namespace tavo
