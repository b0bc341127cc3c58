/*
 * Steps through the records one header per ReadRecord call, keeping the handle and the current
 * header in the RecordWalk. ReadRecordData lowers the header's length as it reads, so
 * PassOverRecordData skips only the rest. That skip must come before the next ReadRecord, or data
 * bytes would be taken for a header.
 */
#include "archive/trailer.h"

#include "archive/archive_walk.h"
#include "archive/member_header.h"

namespace tavo {

WalkStep ReadRecord(Dos& dos, RecordWalk& walk, std::span<std::uint8_t> scratch) {
  TrailerRecord& record = walk.record;
  WalkStep step;
  walk.pastMarkPosition = PositionPlus(TellPosition(dos, walk.handle), 1);
  record.raw[2] = 0xFF;  // no member index until one has been read
  record.raw[3] = 0xFF;
  CountResult r = dos.Read(walk.handle, std::span<std::uint8_t>(record.raw, kTrailerHeaderSize));
  if (r.error != 0) {
    step.end = WalkEnd::ReadFailed;
    step.dosCode = r.error;
    return step;
  }
  if (r.count < kTrailerHeaderSize) {
    step.end = WalkEnd::Ended;
    return step;
  }
  if (record.marker() != kTrailerMarker) {
    // A bad record: find the next marker.
    step.damaged = true;
    // The search restarts one byte past the bad header's start, because the bytes just read may
    // already hold the next marker.
    const std::uint32_t start = walk.pastMarkPosition;
    step.damageAt = start - 1;
    dos.Seek(walk.handle, SeekFrom::Start, start);
    const int found = ScanForMarker(dos, walk.handle, kTrailerMarker, scratch, step.dosCode);
    if (found <= 0) {
      step.end = found < 0 ? WalkEnd::ReadFailed : WalkEnd::FileEnded;
      return step;
    }
    walk.pastMarkPosition = TellPosition(dos, walk.handle);
    record.raw[0] = kTrailerMarker;
    r = dos.Read(walk.handle, std::span<std::uint8_t>(record.raw + 1, kTrailerHeaderSize - 1));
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
    // Both positions lie one past a first byte: a bad header at 100 and a marker at 120 give 121 -
    // 101 = 20.
    step.skipped = walk.pastMarkPosition - start;
  }
  if (record.type() == kRecordEnd) step.end = WalkEnd::Ended;
  return step;
}

bool PassOverRecordData(Dos& dos, RecordWalk& walk) {
  const std::uint32_t length = walk.record.length();
  if (length == 0) return true;
  const std::uint32_t here = TellPosition(dos, walk.handle);
  // Position 0xFFFFFFF0 plus length 0x20 wraps to 0x10, below `here`. On false, handle and length
  // are unchanged.
  if (length >= 0x80000000u || here + length < here) return false;
  dos.Seek(walk.handle, SeekFrom::Current, length);
  walk.record.setLength(0);
  return true;
}

RecordData ReadRecordData(Dos& dos, TrailerRecord& record, Handle handle, std::span<std::uint8_t> into) {
  const std::uint32_t left = record.length();
  const std::size_t want = left < into.size() ? left : into.size();
  if (want == 0) return {};
  const CountResult r = dos.Read(handle, into.first(want));
  if (r.error != 0) return {0, r.error};
  // If the file ends early, the length stays above zero.
  record.setLength(left - r.count);
  return {r.count, 0};
}

}  // namespace tavo
