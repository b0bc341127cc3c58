// Everything one run of the extractor shares, gathered: the console and
// ExitCode, the reader with the expansion's memory, and the user's choices.
// One context per run, passed by reference, so that a whole run can be
// driven in a test.
#pragma once

#include <cstdint>

#include "archive/stub_block.h"
#include "driver/report.h"
#include "platform/dos.h"
#include "reader/reader.h"

namespace tavo {

inline constexpr std::uint16_t kPathBufferSize = 80;  // 79 characters and the NUL

struct RunContext {
  RunContext(Dos& services, StubBlock& image) : dos(services), stub(image) {}

  Dos& dos;
  StubBlock& stub;

  Console console{dos};  // the console and ExitCode
  Reader reader{dos};
  char destPrefix[kPathBufferSize] = {};
  bool overwriteAll = false;
};

}  // namespace tavo
