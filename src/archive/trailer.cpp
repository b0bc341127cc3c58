#include "archive/trailer.h"

#include "driver/run_context.h"
#include "platform/console.h"

namespace tavo {

namespace {

// Takes a record header that has been read whole. Gives true when the walk
// goes on with the next record, false when it stops (a comment is pending,
// or the records have ended).
bool TakeRecord(RunContext& ctx) {
  const TrailerRecord& record = ctx.pending;
  if (record.type() == kRecordEnd) return false;
  if (record.type() == kRecordComment) {
    ctx.commentPending = true;
    return false;
  }
  // Pass over the record's data. A length that would carry the position
  // past 2^32, or that a seek from the current position would take as a
  // step backwards, cannot lead to a later record: the walk only ever moves
  // forward, so such a length ends the records.
  const std::uint32_t here = TellPosition(ctx, ctx.trailerHandle);
  const std::uint32_t length = record.length();
  if (length >= 0x80000000u || here + length < here) return false;
  ctx.dos.Seek(ctx.trailerHandle, SeekFrom::Current, length);
  return true;
}

}  // namespace

void ReadTrailer(RunContext& ctx) {
  TrailerRecord& record = ctx.pending;
  ctx.commentPending = false;
  for (;;) {
    ctx.pastMarkPosition = PositionPlus(TellPosition(ctx, ctx.trailerHandle), 1);
    record.raw[2] = 0xFF;  // no member index until one has been read
    record.raw[3] = 0xFF;
    CountResult r = ctx.dos.Read(ctx.trailerHandle, std::span<std::uint8_t>(record.raw, kTrailerHeaderSize));
    if (r.error != 0) {
      ReportDosError(ctx, r.error);
      return;
    }
    if (r.count < kTrailerHeaderSize) return;
    if (record.marker() == kTrailerMarker) {
      if (!TakeRecord(ctx)) return;
      continue;
    }

    // A bad record: find the next marker.
    PrintLine(ctx, kMsgBadHeader);
    RaiseExitCode(ctx, kExitDamaged);
    const std::uint32_t start = ctx.pastMarkPosition;
    ctx.dos.Seek(ctx.trailerHandle, SeekFrom::Start, start);
    if (ScanForMarker(ctx, ctx.trailerHandle, kTrailerMarker) <= 0) return;
    ctx.pastMarkPosition = TellPosition(ctx, ctx.trailerHandle);
    record.raw[0] = kTrailerMarker;
    r = ctx.dos.Read(ctx.trailerHandle, std::span<std::uint8_t>(record.raw + 1, kTrailerHeaderSize - 1));
    if (r.error != 0) {
      ReportDosError(ctx, r.error);
      return;
    }
    if (r.count < kTrailerHeaderSize - 1) return;
    PrintString(ctx, kMsgSkipped);
    PrintDecimal(ctx, ctx.pastMarkPosition - start);
    PrintLine(ctx, kMsgBytes);
    if (!TakeRecord(ctx)) return;
  }
}

bool TakeCommentTurn(RunContext& ctx) {
  const std::uint16_t turn = ctx.commentCounter++;
  // Only a comment record is ever pending; a record that ended the walk
  // prints nothing, whatever its index field holds.
  return ctx.commentPending && turn == ctx.pending.memberIndex();
}

bool PrintCommentText(RunContext& ctx) {
  std::uint8_t* buffer = ctx.inputBuffer.data();
  const std::uint32_t chunkLimit = static_cast<std::uint32_t>(ctx.inputBuffer.size() - 1);
  for (;;) {
    std::uint32_t left = ctx.pending.length();
    std::uint32_t chunk = left < chunkLimit ? left : chunkLimit;
    if (chunk == 0) return true;
    CountResult r = ctx.dos.Read(ctx.trailerHandle, std::span<std::uint8_t>(buffer, chunk));
    if (r.error != 0) {
      ReportDosError(ctx, r.error);
      return false;
    }
    if (r.count == 0) return true;
    buffer[r.count] = 0;  // a NUL inside the text ends what prints of this chunk
    ctx.pending.setLength(left - r.count);
    PrintString(ctx, reinterpret_cast<const char*>(buffer));
  }
}

void PrintPendingComment(RunContext& ctx) {
  if (!TakeCommentTurn(ctx) || !PrintCommentText(ctx)) return;
  PrintLine(ctx, "");
  ReadTrailer(ctx);
}

}  // namespace tavo
