// What one step of a walk through the member headers or the trailing
// records met, as a value: the header reader and the record reader give
// one back and print nothing; the reader library turns it into events.
#pragma once

#include <cstdint>

namespace tavo {

// How a step ended.
enum class WalkEnd : std::uint8_t {
  Found,       // a member header, or a record, is ready
  Ended,       // the end marker, or the end of the records
  FileEnded,   // the file ended while looking past damage
  ReadFailed,  // a read failed: `dosCode`
};

struct WalkStep {
  WalkEnd end = WalkEnd::Found;
  bool damaged = false;       // a bad header or record was met first
  bool resynced = false;      // and the next good one was found `skipped` bytes on
  std::uint32_t skipped = 0;  // from the bad one's first byte to the good one's
  std::uint32_t damageAt = 0; // the bad one's first byte
  std::uint16_t dosCode = 0;
};

}  // namespace tavo
