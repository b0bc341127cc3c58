#include "expand/block_pump.h"

#include "expand/crc16.h"
#include "expand/progress_bar.h"
#include "platform/console.h"

namespace tavo {

namespace {

// The output buffer is written once 500 bytes of room or fewer remain.
constexpr std::uint16_t kFlushThreshold = 500;
static_assert(kFlushThreshold + 1 == kMinRoom);

// Writes `bytes` to the output file. Gives 0 or the DOS error code to report
// (101 for a write that stored fewer bytes than asked: a full disk).
std::uint16_t FlushOutput(Dos& dos, Handle output, std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return 0;
  CountResult r = dos.Write(output, bytes);
  if (r.error != 0) return r.error;
  if (r.count != bytes.size()) return dos_error::kWriteFault;
  return 0;
}

constexpr MemberResult kDamaged{MemberOutcome::Damaged, 0, 0};

constexpr MemberResult Failed(std::uint16_t dosCode) { return {MemberOutcome::DosError, dosCode, 0}; }

}  // namespace

MemberResult ExpandMember(Console& console, Expansion& expansion, const MemberToExpand& member) {
  Dos& dos = console.dos;
  const std::uint8_t method = member.method;
  PrintString(console, kMsgExpanding);
  PrintString(console, member.name);
  PrintString(console, " ");
  DrawEmptyBar(console);

  std::uint32_t toRead = member.compressedSize;
  std::uint32_t bytesRead = 0;
  std::uint32_t expanded = 0;
  std::uint16_t crc = 0;
  std::uint16_t cellsDrawn = 0;
  std::uint32_t outputFill = 0;

  if (method == MethodLzwRle) {
    // The code width limit stands ahead of the codes. A member too short to
    // hold it is damaged.
    std::uint8_t width = 0;
    CountResult r{};
    if (toRead != 0) r = dos.Read(member.input, std::span<std::uint8_t>(&width, 1));
    if (r.error != 0) return Failed(r.error);
    if (r.count == 0) return kDamaged;
    if (width > 13) return {MemberOutcome::TooManyBits, 0, width};
    --toRead;
    StartDecoder(expansion, method, width);
  } else {
    StartDecoder(expansion, method, 0);
  }

  const std::span<std::uint8_t> in = expansion.inputBuffer;
  const std::span<std::uint8_t> out = expansion.outputBuffer;
  bool finished = false;
  while (!finished) {
    // Read a block: the whole buffer or the rest of the member.
    std::uint32_t want = toRead - bytesRead;
    if (want > in.size()) want = static_cast<std::uint32_t>(in.size());
    CountResult r = dos.Read(member.input, in.first(want));
    if (r.error != 0) return Failed(r.error);
    bytesRead += r.count;
    const bool lastInput = r.count == 0 || bytesRead == toRead;
    std::span<const std::uint8_t> block = in.first(r.count);

    if (method == MethodStored) {
      // Stored data goes from the input buffer straight to the file, but
      // never more of it than the header promises.
      if (r.count > member.expandedSize - expanded) {
        DrawProgress(console, cellsDrawn, kBarCells, member.expandedSize, expanded + r.count);
        BackOverBar(console, cellsDrawn);
        return kDamaged;
      }
      if (std::uint16_t error = FlushOutput(dos, member.output, block)) return Failed(error);
      crc = Crc16Update(crc, block);
      expanded += r.count;
      DrawProgress(console, cellsDrawn, kBarCells, member.expandedSize, expanded);
      finished = lastInput;
      continue;
    }

    do {
      std::uint32_t room = static_cast<std::uint32_t>(out.size()) - outputFill;
      if (room <= kFlushThreshold) {
        if (std::uint16_t error = FlushOutput(dos, member.output, out.first(outputFill))) return Failed(error);
        outputFill = 0;
        room = static_cast<std::uint32_t>(out.size());
      }
      if (room > kMaxRoom) room = kMaxRoom;
      DecoderCall call;
      call.input = block;
      call.output = out.subspan(outputFill, room);
      call.lastInput = lastInput;
      finished = CallDecoder(expansion, method, call) == DecodeResult::StreamEnded;
      const std::span<const std::uint8_t> produced = call.output.first(call.written);
      crc = Crc16Update(crc, produced);
      outputFill += static_cast<std::uint32_t>(call.written);
      expanded += static_cast<std::uint32_t>(call.written);
      block = block.subspan(call.consumed);
      DrawProgress(console, cellsDrawn, kBarCells, member.expandedSize, expanded);
      if (expanded > member.expandedSize) {
        // More output than the header promises: the data is damaged, and
        // none of the excess reaches the file.
        BackOverBar(console, cellsDrawn);
        return kDamaged;
      }
    } while (!finished && !block.empty());
  }

  BackOverBar(console, cellsDrawn);
  if (crc != member.crc) return kDamaged;
  if (std::uint16_t error = FlushOutput(dos, member.output, out.first(outputFill))) return Failed(error);
  return {};
}

}  // namespace tavo
