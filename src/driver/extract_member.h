// Handles one member: method check, output path, the overwrite question,
// creating the file, expanding it, its date and time, and its removal when
// the expansion failed.
#pragma once

#include "platform/outcome.h"

namespace tavo {

struct RunContext;

// True when `name` may be used as a file name inside the destination: not
// empty, not "." or "..", and without `/`, `\` or a drive colon.
bool MemberNameIsSafe(const char* name);

// Handles the current member, prints its texts, and gives what became of it.
MemberResult ExtractMember(RunContext& ctx);

}  // namespace tavo
