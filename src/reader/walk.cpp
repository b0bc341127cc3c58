// The walks through an archive: its member headers, its trailing records,
// and the comments' turns.
#include "reader/reader.h"

namespace tavo {

namespace {

// The events of a step, one a call: the damage it passed over, if any,
// then what it came to (`found` when it found a header or a record, or the
// End, or the read that failed). `pending` is set while the second is due.
WalkEvent EventOf(const WalkStep& step, bool& pending, Event found, std::uint32_t offset) {
  WalkEvent event;
  if (step.damaged && !pending) {
    pending = true;
    event.event = Event::Damage;
    event.offset = step.damageAt;
    event.skipped = step.resynced ? step.skipped : 0;
    return event;
  }
  pending = false;
  switch (step.end) {
    case WalkEnd::Found:
      event.event = found;
      event.offset = offset;
      break;
    case WalkEnd::ReadFailed:
      event.event = Event::ReadFailed;
      event.dosCode = step.dosCode;
      break;
    case WalkEnd::FileEnded:
      event.fileEnded = true;
      break;
    case WalkEnd::Ended:
      break;
  }
  return event;
}

}  // namespace

MemberCursor::MemberCursor(Reader& reader, Handle handle, std::uint32_t start) : reader_(reader), next_(start) {
  walk_.handle = handle;
  walk_.lengths = LengthsOf(reader);
}

WalkEvent MemberCursor::Next() {
  if (!hasPending_) {
    if (over_) return WalkEvent{};
    reader_.dos.Seek(walk_.handle, SeekFrom::Start, next_);
    step_ = ReadMemberHeader(reader_.dos, walk_, reader_.memory.inputBuffer);
    if (step_.end == WalkEnd::Found) {
      member_.header = walk_.header;
      member_.header.CopyName(member_.name);
      member_.offset = walk_.pastMarkPosition - 1;
      member_.dataOffset = TellPosition(reader_.dos, walk_.handle);
      member_.handle = walk_.handle;
      // The member's data starts right behind its header, also when the
      // header was found by resynchronisation.
      next_ = PositionPlus(member_.dataOffset, member_.header.compressedSize());
    } else {
      over_ = true;
    }
  }
  return EventOf(step_, hasPending_, Event::Member, member_.offset);
}

RecordCursor::RecordCursor(Reader& reader, Handle handle, std::uint32_t start) : reader_(reader), start_(start) {
  walk_.handle = handle;
}

WalkEvent RecordCursor::Next() {
  if (!hasPending_) {
    if (over_) return WalkEvent{};
    if (!started_) {
      started_ = true;
      reader_.dos.Seek(walk_.handle, SeekFrom::Start, start_);
    }
    if (inRecord_) {
      inRecord_ = false;
      if (!PassOverRecordData(reader_.dos, walk_)) {
        over_ = true;
        return WalkEvent{};
      }
    }
    step_ = ReadRecord(reader_.dos, walk_, reader_.memory.inputBuffer);
    if (step_.end == WalkEnd::Found) {
      record_.type = walk_.record.type();
      record_.memberIndex = walk_.record.memberIndex();
      record_.length = walk_.record.length();
      record_.offset = walk_.pastMarkPosition - 1;
      record_.dataOffset = PositionPlus(walk_.pastMarkPosition, kTrailerHeaderSize - 1);
    } else {
      over_ = true;
    }
  }
  const WalkEvent event = EventOf(step_, hasPending_, Event::Record, record_.offset);
  inRecord_ = event.event == Event::Record;
  return event;
}

RecordData RecordCursor::ReadData(std::span<std::uint8_t> into) {
  if (!inRecord_) return {};
  return ReadRecordData(reader_.dos, walk_.record, walk_.handle, into);
}

bool CommentTurns::WalkOn(WalkEvent& event) {
  waiting_ = false;
  const WalkEvent step = records_.Next();
  if (step.event == Event::End) return false;
  if (step.event == Event::Record && records_.record().type == kRecordComment) {
    waiting_ = true;
    return false;
  }
  event = step;
  return true;
}

bool CommentTurns::TakeTurn() {
  const std::uint16_t turn = turn_++;
  return waiting_ && turn == records_.record().memberIndex;
}

CommentTurns::TextChunk CommentTurns::ReadText(std::span<std::uint8_t> buffer) {
  TextChunk chunk;
  if (buffer.size() < 2) return chunk;
  const RecordData r = records_.ReadData(buffer.first(buffer.size() - 1));
  if (r.error != 0) {
    chunk.status = Status::Fatal;
    chunk.dosCode = r.error;
    return chunk;
  }
  if (r.count == 0) return chunk;
  // A NUL inside the text ends what counts of this chunk.
  std::size_t shown = 0;
  while (shown < r.count && buffer[shown] != 0) ++shown;
  chunk.status = Status::Ok;
  chunk.text = buffer.first(shown);
  return chunk;
}

bool MemberModes::ModeOf(std::uint16_t turn, std::uint16_t& mode) {
  while (!over_) {
    if (!held_) {
      const WalkEvent event = records_.Next();
      if (event.event == Event::Damage) continue;
      if (event.event != Event::Record) {
        over_ = true;
        break;
      }
      held_ = true;
    }
    const Record& record = records_.record();
    if (record.memberIndex > turn) return false;  // a later member's: kept for its turn
    held_ = false;
    if (record.memberIndex < turn || record.type != kRecordMode) continue;
    std::uint8_t bits[kModeRecordSize];
    std::uint16_t got = 0;
    while (got < kModeRecordSize) {
      const RecordData r = records_.ReadData(std::span<std::uint8_t>(bits + got, kModeRecordSize - got));
      if (r.count == 0) break;
      got = static_cast<std::uint16_t>(got + r.count);
    }
    if (got < kModeRecordSize) continue;  // too short to tell anything
    mode = static_cast<std::uint16_t>(Le16(bits) & 0777);
    return true;
  }
  return false;
}

}  // namespace tavo
