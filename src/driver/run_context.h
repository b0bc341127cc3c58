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
// The output path of a member in its directory: the 79 characters, and
// its directory beyond them.
inline constexpr std::uint16_t kLongPathBufferSize = kPathBufferSize + kMemberDirectoryMax;

struct RunContext {
  RunContext(Dos& services, StubBlock& image) : dos(services), stub(image) {}

  Dos& dos;
  StubBlock& stub;

  Console console{dos};  // the console and ExitCode
  Reader reader{dos};
  char destPrefix[kPathBufferSize] = {};
  bool overwriteAll = false;

  // What the stamped options of a self-extractor made for shipping software
  // ask of this run; all off in an extractor joined to its archive by hand.
  bool memberDirectories = false;  // members go into the directories their type-2 records name
  bool memberModes = false;        // files get the permission bits their mode records give
  bool runCommand = false;         // the stamped command runs once every member was extracted
  bool temporaryDirectory = false; // the files go to a private directory, removed at the end
  // The user's words after `--`, handed to the command as they are.
  const char* const* commandArgs = nullptr;
  int commandArgCount = 0;
  // Set by the run: every member was extracted, and nothing else was met.
  bool everyMemberExtracted = false;
  // The destination, opened once as the run starts (Dos::OpenDestination).
  Handle destination = kNoHandle;
};

}  // namespace tavo
