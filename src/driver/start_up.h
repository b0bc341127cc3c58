// The extractor's entry: parses the command tail, runs the archive, gives the
// exit status.
#pragma once

#include <cstdint>

#include "archive/stub_block.h"
#include "platform/dos.h"

namespace tavo {

// Runs a whole extraction and gives the exit status (the run's ExitCode).
// `stub` is the image's stub block; its environment field is set from `start`.
std::uint8_t StartUp(Dos& dos, const ProgramStart& start, StubBlock& stub);

}  // namespace tavo
