// Which decoder serves which storage method.
#include "archive/member_header.h"
#include "driver/run_context.h"
#include "expand/block_pump.h"

namespace tavo {

bool MethodSupported(std::uint8_t method) { return method == MethodStored; }

void StartDecoder(RunContext&, std::uint8_t, std::uint8_t) {}

DecodeResult CallDecoder(RunContext&, std::uint8_t, DecoderCall& call) {
  call.consumed = call.input.size();
  call.written = 0;
  return DecodeResult::StreamEnded;
}

}  // namespace tavo
