// Trailing records behind the end marker: comments for the archive and its
// members, and records of other kinds that are passed over.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/bytes.h"
#include "platform/dos.h"
#include "platform/outcome.h"

namespace tavo {

struct ArchiveWalk;
struct Console;

inline constexpr std::uint8_t kTrailerMarker = 0xFE;
inline constexpr std::uint8_t kRecordEnd = 0;
inline constexpr std::uint8_t kRecordComment = 1;
inline constexpr std::uint16_t kTrailerHeaderSize = 8;

// The 8-byte record header as it lies in the file: marker, type, member
// index (2), length (4), little-endian. While a comment prints, its length
// counts down the bytes still to print.
struct TrailerRecord {
  std::uint8_t raw[kTrailerHeaderSize];

  std::uint8_t marker() const { return raw[0]; }
  std::uint8_t type() const { return raw[1]; }
  std::uint16_t memberIndex() const { return Le16(raw + 2); }
  std::uint32_t length() const { return Le32(raw + 4); }
  void setLength(std::uint32_t n) { PutLe32(raw + 4, n); }
};
static_assert(sizeof(TrailerRecord) == kTrailerHeaderSize);

// One step of the walk through the trailer handle: on to the next comment
// record, which becomes pending with the handle on its first text byte
// (Found), to the end of the records, or past one stretch of damage
// (Onward: the walk goes on with the next step). Prints nothing.
WalkStep ReadTrailerStep(Dos& dos, ArchiveWalk& walk, std::span<std::uint8_t> scratch);

// The walk to the next comment or the end, printing each step's texts.
void ReadTrailer(Console& console, ArchiveWalk& walk, std::span<std::uint8_t> scratch, bool quiet);

// Takes the turn numbered by the comment counter: prints the pending comment
// if it belongs to this turn (read through `buffer`), then makes the next
// comment pending.
void PrintPendingComment(Console& console, ArchiveWalk& walk, std::span<std::uint8_t> buffer, bool quiet);

// The two halves of a turn, for callers that keep the text apart from what
// the walk to the next record prints. TakeCommentTurn moves the counter on
// and tells whether the pending comment is this turn's; PrintCommentText
// prints its text (no line break) and gives false after a read failure, which
// it has reported and after which the walk stops.
bool TakeCommentTurn(ArchiveWalk& walk);
bool PrintCommentText(Console& console, ArchiveWalk& walk, std::span<std::uint8_t> buffer);

// Hands the pending comment's text to `sink` a chunk at a time (up to a NUL
// in a chunk, which ends what counts of it). Gives 0, or the DOS code of a
// read that failed, after which the walk stops.
using TextSink = void (*)(void* context, const std::uint8_t* bytes, std::size_t count);
std::uint16_t ReadCommentText(Dos& dos, ArchiveWalk& walk, std::span<std::uint8_t> buffer, TextSink sink,
                              void* context);

}  // namespace tavo
