// Trailing records behind the end marker: comments for the archive and its
// members, and records of other kinds, each an 8-byte header and its data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "archive/walk_step.h"
#include "platform/bytes.h"
#include "platform/dos.h"

namespace tavo {

struct RecordWalk;

inline constexpr std::uint8_t kTrailerMarker = 0xFE;
inline constexpr std::uint8_t kRecordEnd = 0;
inline constexpr std::uint8_t kRecordComment = 1;
inline constexpr std::uint8_t kRecordDirectory = 2;  // a member's directory path
// A member's POSIX permission bits: two bytes, little-endian, of which the
// low nine (rwx for owner, group and others) count; longer data is left to
// later use, shorter data tells nothing. A type of this program's own, well
// away from the low numbers that archivers of the family give meanings:
// readers that do not know it pass over it as over any other type.
inline constexpr std::uint8_t kRecordMode = 0xC8;
inline constexpr std::uint16_t kModeRecordSize = 2;
inline constexpr std::uint16_t kTrailerHeaderSize = 8;

// The 8-byte record header as it lies in the file: marker, type, member
// index (2), length (4), little-endian. While a record's data is read, its
// length counts down the bytes still to read.
struct TrailerRecord {
  std::uint8_t raw[kTrailerHeaderSize];

  std::uint8_t marker() const { return raw[0]; }
  std::uint8_t type() const { return raw[1]; }
  std::uint16_t memberIndex() const { return Le16(raw + 2); }
  std::uint32_t length() const { return Le32(raw + 4); }
  void setLength(std::uint32_t n) { PutLe32(raw + 4, n); }
};
static_assert(sizeof(TrailerRecord) == kTrailerHeaderSize);

// One step of the walk through the records, from the walk's handle: the
// next record's header, or, after damage, the first record found behind it
// (Found: `walk.record` holds a record of type 1 or above and the handle
// stands on its first data byte); the end of the records (a type-0 record,
// or fewer than 8 bytes left); FileEnded or ReadFailed after damage. Prints
// nothing. A record's data is read with ReadRecordData, or passed over with
// PassOverRecordData before the next step.
WalkStep ReadRecord(Dos& dos, RecordWalk& walk, std::span<std::uint8_t> scratch);

// Passes over what is left of the data of the record read last, from the
// handle's position. False when that length could not lead to a later
// record: one that would carry the position past 2^32, or that a seek from
// the current position would take for a step back, ends the records (the
// walk only ever moves forward).
bool PassOverRecordData(Dos& dos, RecordWalk& walk);

struct RecordData {
  std::uint16_t count = 0;  // bytes read into the buffer; 0 when the data has all been read, or the file ended
  std::uint16_t error = 0;  // the DOS code of a read that failed
};

// Reads the next part of the current record's data into `into`, at most as
// much as is left of it.
RecordData ReadRecordData(Dos& dos, TrailerRecord& record, Handle handle, std::span<std::uint8_t> into);

}  // namespace tavo
