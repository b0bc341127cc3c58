// Everything one run of the extractor shares, gathered: the console and
// ExitCode (platform), the expansion's memory and run-length state (expand),
// the walks' handles and records (archive), and the user's choices. One
// context per run, passed by reference, so that a whole run can be driven
// in a test.
#pragma once

#include <cstdint>
#include <span>

#include "archive/archive_walk.h"
#include "archive/stub_block.h"
#include "expand/block_pump.h"
#include "platform/console.h"
#include "platform/dos.h"

namespace tavo {

inline constexpr std::uint16_t kPathBufferSize = 80;  // 79 characters and the NUL

struct RunContext {
  RunContext(Dos& services, StubBlock& image) : dos(services), stub(image) {}

  Dos& dos;
  StubBlock& stub;

  Console console{dos};  // the console and ExitCode
  char destPrefix[kPathBufferSize] = {};
  std::uint8_t overwriteAll = 0;

  std::uint8_t quietScan = 0;  // the scanning pass prints no damage
  ArchiveWalk walk;
  Expansion expansion;
};

}  // namespace tavo
