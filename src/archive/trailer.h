// Trailing records behind the end marker: comments for the archive and its
// members, and records of other kinds that are passed over.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/outcome.h"

namespace tavo {

struct RunContext;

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
  std::uint16_t memberIndex() const { return static_cast<std::uint16_t>(raw[2] | raw[3] << 8); }
  std::uint32_t length() const {
    return static_cast<std::uint32_t>(raw[4]) | static_cast<std::uint32_t>(raw[5]) << 8 |
           static_cast<std::uint32_t>(raw[6]) << 16 | static_cast<std::uint32_t>(raw[7]) << 24;
  }
  void setLength(std::uint32_t n) {
    for (int i = 0; i < 4; ++i) raw[4 + i] = static_cast<std::uint8_t>(n >> (8 * i));
  }
};
static_assert(sizeof(TrailerRecord) == kTrailerHeaderSize);

// One step of the walk through the trailer handle: on to the next comment
// record, which becomes pending with the handle on its first text byte
// (Found), to the end of the records, or past one stretch of damage
// (Onward: the walk goes on with the next step). Prints nothing.
WalkStep ReadTrailerStep(RunContext& ctx);

// The walk to the next comment or the end, printing each step's texts.
void ReadTrailer(RunContext& ctx);

// Takes the turn numbered by the comment counter: prints the pending comment
// if it belongs to this turn, then makes the next comment pending.
void PrintPendingComment(RunContext& ctx);

// The two halves of a turn, for callers that keep the text apart from what
// the walk to the next record prints. TakeCommentTurn moves the counter on
// and tells whether the pending comment is this turn's; PrintCommentText
// prints its text (no line break) and gives false after a read failure, which
// it has reported and after which the walk stops.
bool TakeCommentTurn(RunContext& ctx);
bool PrintCommentText(RunContext& ctx);

// Hands the pending comment's text to `sink` a chunk at a time (up to a NUL
// in a chunk, which ends what counts of it). Gives 0, or the DOS code of a
// read that failed, after which the walk stops.
using TextSink = void (*)(void* context, const std::uint8_t* bytes, std::size_t count);
std::uint16_t ReadCommentText(RunContext& ctx, TextSink sink, void* context);

}  // namespace tavo
