#include "archive/trailer.h"

#include "driver/run_context.h"
#include "archive/member_header.h"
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

WalkStep ReadTrailerStep(RunContext& ctx) {
  TrailerRecord& record = ctx.pending;
  WalkStep step;
  ctx.commentPending = false;
  for (;;) {
    ctx.pastMarkPosition = PositionPlus(TellPosition(ctx, ctx.trailerHandle), 1);
    record.raw[2] = 0xFF;  // no member index until one has been read
    record.raw[3] = 0xFF;
    CountResult r = ctx.dos.Read(ctx.trailerHandle, std::span<std::uint8_t>(record.raw, kTrailerHeaderSize));
    if (r.error != 0) {
      step.end = WalkEnd::ReadFailed;
      step.dosCode = r.error;
      return step;
    }
    if (r.count < kTrailerHeaderSize) {
      step.end = WalkEnd::Ended;
      return step;
    }
    if (record.marker() == kTrailerMarker) {
      if (TakeRecord(ctx)) continue;
      step.end = ctx.commentPending ? WalkEnd::Found : WalkEnd::Ended;
      return step;
    }

    // A bad record: find the next marker.
    step.damaged = true;
    const std::uint32_t start = ctx.pastMarkPosition;
    ctx.dos.Seek(ctx.trailerHandle, SeekFrom::Start, start);
    const int found = ScanForMarker(ctx, ctx.trailerHandle, kTrailerMarker, step.dosCode);
    if (found <= 0) {
      step.end = found < 0 ? WalkEnd::ReadFailed : WalkEnd::FileEnded;
      return step;
    }
    ctx.pastMarkPosition = TellPosition(ctx, ctx.trailerHandle);
    record.raw[0] = kTrailerMarker;
    r = ctx.dos.Read(ctx.trailerHandle, std::span<std::uint8_t>(record.raw + 1, kTrailerHeaderSize - 1));
    if (r.error != 0) {
      step.end = WalkEnd::ReadFailed;
      step.dosCode = r.error;
      return step;
    }
    if (r.count < kTrailerHeaderSize - 1) {
      step.end = WalkEnd::FileEnded;
      return step;
    }
    step.resynced = true;
    step.skipped = ctx.pastMarkPosition - start;
    if (TakeRecord(ctx)) {
      step.end = WalkEnd::Onward;
    } else {
      step.end = ctx.commentPending ? WalkEnd::Found : WalkEnd::Ended;
    }
    return step;
  }
}

void ReadTrailer(RunContext& ctx) {
  WalkStep step;
  do {
    step = ReadTrailerStep(ctx);
    ReportWalkStep(ctx, step);
  } while (step.end == WalkEnd::Onward);
}

bool TakeCommentTurn(RunContext& ctx) {
  const std::uint16_t turn = ctx.commentCounter++;
  // Only a comment record is ever pending; a record that ended the walk
  // prints nothing, whatever its index field holds.
  return ctx.commentPending && turn == ctx.pending.memberIndex();
}

std::uint16_t ReadCommentText(RunContext& ctx, TextSink sink, void* context) {
  std::uint8_t* buffer = ctx.inputBuffer.data();
  const std::uint32_t chunkLimit = static_cast<std::uint32_t>(ctx.inputBuffer.size() - 1);
  for (;;) {
    std::uint32_t left = ctx.pending.length();
    std::uint32_t chunk = left < chunkLimit ? left : chunkLimit;
    if (chunk == 0) return 0;
    CountResult r = ctx.dos.Read(ctx.trailerHandle, std::span<std::uint8_t>(buffer, chunk));
    if (r.error != 0) return r.error;
    if (r.count == 0) return 0;
    ctx.pending.setLength(left - r.count);
    // A NUL inside the text ends what counts of this chunk.
    std::size_t shown = 0;
    while (shown < r.count && buffer[shown] != 0) ++shown;
    sink(context, buffer, shown);
  }
}

bool PrintCommentText(RunContext& ctx) {
  const std::uint16_t error = ReadCommentText(
      ctx,
      [](void* context, const std::uint8_t* bytes, std::size_t count) {
        RunContext& run = *static_cast<RunContext*>(context);
        for (std::size_t i = 0; i < count; ++i) run.dos.WriteChar(bytes[i]);
      },
      &ctx);
  if (error != 0) {
    ReportDosError(ctx, error);
    return false;
  }
  return true;
}

void PrintPendingComment(RunContext& ctx) {
  if (!TakeCommentTurn(ctx) || !PrintCommentText(ctx)) return;
  PrintLine(ctx, "");
  ReadTrailer(ctx);
}

}  // namespace tavo
