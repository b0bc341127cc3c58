#include "expand/block_pump.h"

#include "driver/run_context.h"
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
std::uint16_t FlushOutput(RunContext& ctx, std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return 0;
  CountResult r = ctx.dos.Write(ctx.outputHandle, bytes);
  if (r.error != 0) return r.error;
  if (r.count != bytes.size()) return dos_error::kWriteFault;
  return 0;
}

constexpr MemberResult kDamaged{MemberOutcome::Damaged, 0, 0};

constexpr MemberResult Failed(std::uint16_t dosCode) { return {MemberOutcome::DosError, dosCode, 0}; }

}  // namespace

MemberResult ExpandMember(RunContext& ctx) {
  const MemberHeader& header = ctx.header;
  const std::uint8_t method = header.method();
  char name[kNameFieldSize + 1];
  header.CopyName(name);
  PrintString(ctx, kMsgExpanding);
  PrintString(ctx, name);
  PrintString(ctx, " ");
  DrawEmptyBar(ctx);

  std::uint32_t toRead = header.compressedSize();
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
    if (toRead != 0) r = ctx.dos.Read(ctx.memberHandle, std::span<std::uint8_t>(&width, 1));
    if (r.error != 0) return Failed(r.error);
    if (r.count == 0) return kDamaged;
    if (width > 13) return {MemberOutcome::TooManyBits, 0, width};
    --toRead;
    StartDecoder(ctx, method, width);
  } else {
    StartDecoder(ctx, method, 0);
  }

  const std::span<std::uint8_t> in = ctx.inputBuffer;
  const std::span<std::uint8_t> out = ctx.outputBuffer;
  bool finished = false;
  while (!finished) {
    // Read a block: the whole buffer or the rest of the member.
    std::uint32_t want = toRead - bytesRead;
    if (want > in.size()) want = static_cast<std::uint32_t>(in.size());
    CountResult r = ctx.dos.Read(ctx.memberHandle, in.first(want));
    if (r.error != 0) return Failed(r.error);
    bytesRead += r.count;
    const bool lastInput = r.count == 0 || bytesRead == toRead;
    std::span<const std::uint8_t> block = in.first(r.count);

    if (method == MethodStored) {
      // Stored data goes from the input buffer straight to the file, but
      // never more of it than the header promises.
      if (r.count > header.expandedSize() - expanded) {
        DrawProgress(ctx, cellsDrawn, kBarCells, header.expandedSize(), expanded + r.count);
        BackOverBar(ctx, cellsDrawn);
        return kDamaged;
      }
      if (std::uint16_t error = FlushOutput(ctx, block)) return Failed(error);
      crc = Crc16Update(crc, block);
      expanded += r.count;
      DrawProgress(ctx, cellsDrawn, kBarCells, header.expandedSize(), expanded);
      finished = lastInput;
      continue;
    }

    do {
      std::uint32_t room = static_cast<std::uint32_t>(out.size()) - outputFill;
      if (room <= kFlushThreshold) {
        if (std::uint16_t error = FlushOutput(ctx, out.first(outputFill))) return Failed(error);
        outputFill = 0;
        room = static_cast<std::uint32_t>(out.size());
      }
      if (room > kMaxRoom) room = kMaxRoom;
      DecoderCall call;
      call.input = block;
      call.output = out.subspan(outputFill, room);
      call.lastInput = lastInput;
      finished = CallDecoder(ctx, method, call) == DecodeResult::StreamEnded;
      const std::span<const std::uint8_t> produced = call.output.first(call.written);
      crc = Crc16Update(crc, produced);
      outputFill += static_cast<std::uint32_t>(call.written);
      expanded += static_cast<std::uint32_t>(call.written);
      block = block.subspan(call.consumed);
      DrawProgress(ctx, cellsDrawn, kBarCells, header.expandedSize(), expanded);
      if (expanded > header.expandedSize()) {
        // More output than the header promises: the data is damaged, and
        // none of the excess reaches the file.
        BackOverBar(ctx, cellsDrawn);
        return kDamaged;
      }
    } while (!finished && !block.empty());
  }

  BackOverBar(ctx, cellsDrawn);
  if (crc != header.crc()) return kDamaged;
  if (std::uint16_t error = FlushOutput(ctx, out.first(outputFill))) return Failed(error);
  return {};
}

}  // namespace tavo
