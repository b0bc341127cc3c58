// Turns one member's compressed bytes into its expanded bytes: reads blocks
// into the input buffer, runs the method's decoder, hands the output buffer
// to a sink, keeps the CRC and tells the progress, compares the CRC at the
// end. Prints nothing.
#pragma once

#include <cstdint>
#include <span>

#include "decoders/decoder_call.h"
#include "decoders/lent_memory.h"
#include "decoders/run_length.h"
#include "expand/storage_method.h"
#include "platform/dos.h"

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
  std::uint32_t compressedSize = 0;
  std::uint32_t expandedSize = 0;
  std::uint16_t crc = 0;
  Handle input = kNoHandle;  // stands on the member's first data byte
  // Damaged data still reaches the sink, up to the expanded size: what a
  // stream cut short gave, or its bytes up to the size when it gave more.
  bool keepDamaged = false;
};

// Where the expanded bytes go: `write` takes each run of them, in order,
// and gives 0, or the DOS error code that ends the expansion (101 for a
// short write, as a full disk gives one). The bytes of a member whose CRC
// turns out wrong may have been handed over in part: whoever keeps them
// waits for the result.
struct ExpandSink {
  std::uint16_t (*write)(void* context, std::span<const std::uint8_t> bytes) = nullptr;
  void* context = nullptr;
};

// How far an expansion has come.
struct ExpandProgress {
  std::uint32_t done = 0;   // bytes expanded so far; more than `total` in damaged data
  std::uint32_t total = 0;  // the header's expanded size
  // The last report: the data has been judged, as its stream ended or it
  // ran past `total`. A failed read or write ends an expansion without one.
  bool final = false;
};

// Told after every step of the expansion.
struct ProgressHook {
  void (*report)(void* context, const ExpandProgress& progress) = nullptr;
  void* context = nullptr;
};

enum class PumpOutcome : std::uint8_t {
  Expanded,     // every byte reached the sink and the CRC matched
  Damaged,      // a CRC mismatch, missing data, or output other than the header's size
  TooManyBits,  // a method-8 width above 13: `detail`
  DosError,     // the member's data could not be read, or the sink refused a write: `dosCode`
};

struct PumpResult {
  PumpOutcome outcome = PumpOutcome::Expanded;
  std::uint16_t dosCode = 0;
  std::uint32_t detail = 0;
};

// The decoder of each method, from the table of methods: StartDecoder
// starts the member's on the work area (nothing for data that is copied),
// CallDecoder makes one call, and RefusedStream tells what a stream that
// the decoder refused was.
void StartDecoder(Expansion& expansion, const MemberToExpand& member);
DecodeResult CallDecoder(Expansion& expansion, std::uint8_t method, DecoderCall& call);
PumpResult RefusedStream(const Expansion& expansion, std::uint8_t method);

// Expands `member`, reading its data through `dos`, into `sink`. Only
// methods with a row in the table of methods reach it: the self-extractor
// brings those that MethodSupported accepts, the tool those that
// ToolReadsMethod does.
PumpResult ExpandMember(Dos& dos, Expansion& expansion, const MemberToExpand& member, ExpandSink sink,
                        ProgressHook progress);

}  // namespace tavo
