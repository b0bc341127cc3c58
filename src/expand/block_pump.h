// Turns one member's compressed bytes into its file: reads blocks into the
// input buffer, runs the method's decoder, writes the output buffer, keeps
// the CRC and the bar, compares the CRC at the end.
#pragma once

#include <cstdint>
#include <span>

#include "decoders/decoder_call.h"
#include "decoders/lent_memory.h"
#include "decoders/run_length.h"
#include "expand/storage_method.h"
#include "platform/console.h"
#include "platform/dos.h"
#include "platform/outcome.h"

namespace tavo {

// The largest input or output buffer: 4064 paragraphs, 65024 bytes.
inline constexpr std::uint16_t kLargestBufferParagraphs = 4064;

// What the expansion takes from memory at most: the work area and both
// buffers at their largest. A program gives its platform layer this much.
inline constexpr std::size_t kExpansionParagraphs = kWorkAreaParagraphs + 2 * kLargestBufferParagraphs;
// What a host lends beside that: kLentMemorySize bytes (Dos::LentMemory).
struct ExpansionArena {
  alignas(kWorkAreaAlignment) std::uint8_t bytes[kExpansionParagraphs * 16];
  alignas(kWorkAreaAlignment) std::uint8_t lent[kLentMemorySize];
};

// What the expansion holds for the whole run: the work area with the
// decoder's state, the two buffers, and the run-length decoder's state,
// whose last byte carries over from one method-3 member to the next.
struct Expansion {
  std::span<std::uint8_t> workArea;
  std::span<std::uint8_t> inputBuffer;
  std::span<std::uint8_t> outputBuffer;
  std::span<std::uint8_t> lent;  // lent by the host beside the DOS memory, kLentMemorySize bytes
  RleState rle;  // kept outside the work area
};

// What the pump needs to know of one member.
struct MemberToExpand {
  std::uint8_t method = MethodStored;
  const char* name = "";
  std::uint32_t compressedSize = 0;
  std::uint32_t expandedSize = 0;
  std::uint16_t crc = 0;
  Handle input = kNoHandle;   // stands on the member's first data byte
  Handle output = kNoHandle;  // takes the expanded bytes
};

// The decoder of each method, from the table of methods: StartDecoder
// starts the member's on the work area (nothing for data that is copied),
// CallDecoder makes one call, and RefusedStream tells what a stream that
// the decoder refused was.
void StartDecoder(Expansion& expansion, const MemberToExpand& member);
DecodeResult CallDecoder(Expansion& expansion, std::uint8_t method, DecoderCall& call);
MemberResult RefusedStream(const Expansion& expansion, std::uint8_t method);

// Expands `member`: prints its line and draws its bar, and gives what
// became of it (Extracted when its CRC matched and every byte is written).
// The closing text is the caller's to print, from the result.
MemberResult ExpandMember(Console& console, Expansion& expansion, const MemberToExpand& member);

}  // namespace tavo
