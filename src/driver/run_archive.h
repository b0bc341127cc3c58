// The whole run between start-up and the exit: memory, the own file, the
// scanning pass and the extraction pass.
#pragma once

namespace tavo {

struct RunContext;

// The path under which the program opens its own file.
const char* LocateOwnFile(RunContext& ctx);

void RunArchive(RunContext& ctx);

// After the run: the stamped command, shown and run in the destination with
// the user's words, when every member was extracted; its status becomes
// the run's. Said and skipped otherwise.
void RunStampedCommand(RunContext& ctx);

}  // namespace tavo
