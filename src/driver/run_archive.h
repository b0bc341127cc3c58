// The whole run between start-up and the exit: memory, the own file, the
// scanning pass and the extraction pass.
#pragma once

namespace tavo {

struct RunContext;

// The path under which the program opens its own file.
const char* LocateOwnFile(RunContext& ctx);

void RunArchive(RunContext& ctx);

}  // namespace tavo
