// What became of a step of the run, as a value: the member routines, the
// header reader and the trailing-record walk give one back, the console
// layer prints the extractor's texts from it in one place, and the tool
// decides its statuses and messages from it alone.
#pragma once

#include <cstdint>

namespace tavo {

// Exit classes, the worst of which is the run's ExitCode.
inline constexpr std::uint8_t kExitOk = 0;
inline constexpr std::uint8_t kExitDamaged = 1;
inline constexpr std::uint8_t kExitNoMemory = 2;
inline constexpr std::uint8_t kExitDosError = 7;

// What became of one member.
enum class MemberOutcome : std::uint8_t {
  Extracted,          // expanded, its CRC matched, and (when extracting) its file is in place
  Declined,           // the user answered no: the existing file stays
  UnsupportedMethod,  // `detail`: the storage method
  UnsafeName,         // the name would leave the destination (or the host would change it)
  PathTooLong,        // the destination and the name do not fit the path buffer
  CreateFailed,       // the output file could not be created: `dosCode`
  Damaged,            // a CRC mismatch, missing data, or output past the header's size
  TooManyBits,        // a method-8 width above 13: `detail`
  DosError,           // a read, write or publish failed: `dosCode`
};

struct MemberResult {
  MemberOutcome outcome = MemberOutcome::Extracted;
  std::uint16_t dosCode = 0;
  std::uint32_t detail = 0;

  bool ok() const { return outcome == MemberOutcome::Extracted; }
};

// The exit class a member's outcome counts as.
constexpr std::uint8_t ExitClassOf(const MemberResult& r) {
  switch (r.outcome) {
    case MemberOutcome::Extracted:
    case MemberOutcome::Declined:
      return kExitOk;
    case MemberOutcome::CreateFailed:
      return r.dosCode < 6 ? kExitDamaged : kExitDosError;
    case MemberOutcome::DosError:
      return kExitDosError;
    default:
      return kExitDamaged;
  }
}

// How a walk to the next record ended, and what it passed over on the way.
enum class WalkEnd : std::uint8_t {
  Found,       // a member header, or a comment record, is ready
  Ended,       // the end marker, or the end of the records
  FileEnded,   // the file ended while looking past damage
  ReadFailed,  // a read failed: `dosCode`
  Onward,      // damage was passed over and the walk goes on: take the next step
};

struct WalkStep {
  WalkEnd end = WalkEnd::Found;
  bool damaged = false;      // a bad header or record was met (the warning)
  bool resynced = false;     // and the next good one was found `skipped` bytes on
  std::uint32_t skipped = 0;
  std::uint16_t dosCode = 0;

  constexpr std::uint8_t exitClass() const {
    return end == WalkEnd::ReadFailed ? kExitDosError : damaged ? kExitDamaged : kExitOk;
  }
};

}  // namespace tavo
