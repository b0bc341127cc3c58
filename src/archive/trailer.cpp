#include "archive/trailer.h"

#include "archive/archive_walk.h"
#include "archive/member_header.h"
#include "platform/console.h"

namespace tavo {

namespace {

// Takes a record header that has been read whole. Gives true when the walk
// goes on with the next record, false when it stops (a comment is pending,
// or the records have ended).
bool TakeRecord(Dos& dos, ArchiveWalk& walk) {
  const TrailerRecord& record = walk.pending;
  if (record.type() == kRecordEnd) return false;
  if (record.type() == kRecordComment) {
    walk.commentPending = true;
    return false;
  }
  // Pass over the record's data. A length that would carry the position
  // past 2^32, or that a seek from the current position would take as a
  // step backwards, cannot lead to a later record: the walk only ever moves
  // forward, so such a length ends the records.
  const std::uint32_t here = TellPosition(dos, walk.trailerHandle);
  const std::uint32_t length = record.length();
  if (length >= 0x80000000u || here + length < here) return false;
  dos.Seek(walk.trailerHandle, SeekFrom::Current, length);
  return true;
}

}  // namespace

WalkStep ReadTrailerStep(Dos& dos, ArchiveWalk& walk, std::span<std::uint8_t> scratch) {
  TrailerRecord& record = walk.pending;
  WalkStep step;
  walk.commentPending = false;
  for (;;) {
    walk.pastMarkPosition = PositionPlus(TellPosition(dos, walk.trailerHandle), 1);
    record.raw[2] = 0xFF;  // no member index until one has been read
    record.raw[3] = 0xFF;
    CountResult r = dos.Read(walk.trailerHandle, std::span<std::uint8_t>(record.raw, kTrailerHeaderSize));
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
      if (TakeRecord(dos, walk)) continue;
      step.end = walk.commentPending ? WalkEnd::Found : WalkEnd::Ended;
      return step;
    }

    // A bad record: find the next marker.
    step.damaged = true;
    const std::uint32_t start = walk.pastMarkPosition;
    dos.Seek(walk.trailerHandle, SeekFrom::Start, start);
    const int found = ScanForMarker(dos, walk.trailerHandle, kTrailerMarker, scratch, step.dosCode);
    if (found <= 0) {
      step.end = found < 0 ? WalkEnd::ReadFailed : WalkEnd::FileEnded;
      return step;
    }
    walk.pastMarkPosition = TellPosition(dos, walk.trailerHandle);
    record.raw[0] = kTrailerMarker;
    r = dos.Read(walk.trailerHandle, std::span<std::uint8_t>(record.raw + 1, kTrailerHeaderSize - 1));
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
    step.skipped = walk.pastMarkPosition - start;
    if (TakeRecord(dos, walk)) {
      step.end = WalkEnd::Onward;
    } else {
      step.end = walk.commentPending ? WalkEnd::Found : WalkEnd::Ended;
    }
    return step;
  }
}

void ReadTrailer(Console& console, ArchiveWalk& walk, std::span<std::uint8_t> scratch, bool quiet) {
  WalkStep step;
  do {
    step = ReadTrailerStep(console.dos, walk, scratch);
    ReportWalkStep(console, step, quiet);
  } while (step.end == WalkEnd::Onward);
}

bool TakeCommentTurn(ArchiveWalk& walk) {
  const std::uint16_t turn = walk.commentCounter++;
  // Only a comment record is ever pending; a record that ended the walk
  // prints nothing, whatever its index field holds.
  return walk.commentPending && turn == walk.pending.memberIndex();
}

std::uint16_t ReadCommentText(Dos& dos, ArchiveWalk& walk, std::span<std::uint8_t> buffer, TextSink sink,
                              void* context) {
  const std::uint32_t chunkLimit = static_cast<std::uint32_t>(buffer.size() - 1);
  for (;;) {
    std::uint32_t left = walk.pending.length();
    std::uint32_t chunk = left < chunkLimit ? left : chunkLimit;
    if (chunk == 0) return 0;
    CountResult r = dos.Read(walk.trailerHandle, buffer.first(chunk));
    if (r.error != 0) return r.error;
    if (r.count == 0) return 0;
    walk.pending.setLength(left - r.count);
    // A NUL inside the text ends what counts of this chunk.
    std::size_t shown = 0;
    while (shown < r.count && buffer[shown] != 0) ++shown;
    sink(context, buffer.data(), shown);
  }
}

bool PrintCommentText(Console& console, ArchiveWalk& walk, std::span<std::uint8_t> buffer) {
  const std::uint16_t error = ReadCommentText(
      console.dos, walk, buffer,
      [](void* context, const std::uint8_t* bytes, std::size_t count) {
        Console& out = *static_cast<Console*>(context);
        for (std::size_t i = 0; i < count; ++i) out.dos.WriteChar(bytes[i]);
      },
      &console);
  if (error != 0) {
    ReportDosError(console, error);
    return false;
  }
  return true;
}

void PrintPendingComment(Console& console, ArchiveWalk& walk, std::span<std::uint8_t> buffer, bool quiet) {
  if (!TakeCommentTurn(walk) || !PrintCommentText(console, walk, buffer)) return;
  PrintLine(console, "");
  ReadTrailer(console, walk, buffer, quiet);
}

}  // namespace tavo
