// Turns one member's compressed bytes into its file: reads blocks into the
// input buffer, runs the method's decoder, writes the output buffer, keeps
// the CRC and the bar, compares the CRC at the end.
#pragma once

#include <cstdint>

#include "expand/decoder_call.h"
#include "platform/outcome.h"

namespace tavo {

struct RunContext;

// The storage methods that can be expanded.
bool MethodSupported(std::uint8_t method);

// Starts the decoder of `method` on the work area. `widthByte` is the
// method-8 width limit read ahead of the codes.
void StartDecoder(RunContext& ctx, std::uint8_t method, std::uint8_t widthByte);
DecodeResult CallDecoder(RunContext& ctx, std::uint8_t method, DecoderCall& call);

// Expands the current member into the output handle: prints the member's
// line and draws its bar, and gives what became of it (Extracted when its
// CRC matched and every byte is written). The closing text is the caller's
// to print, from the result.
MemberResult ExpandMember(RunContext& ctx);

}  // namespace tavo
