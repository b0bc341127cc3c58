// The whole run between start-up and the exit: memory, the own file, the
// scanning pass and the extraction pass.
#pragma once

#include <cstdint>
#include <span>

namespace tavo {

struct RunContext;

// Takes a buffer from free memory: a multiple of 512 bytes between 1024 and
// 65024, leaving 6000 bytes free; about 1/divisor of what is free. An empty
// span after reporting "Insufficient Memory".
std::span<std::uint8_t> AllocateBuffer(RunContext& ctx, std::uint16_t divisor);

// The path under which the program opens its own file.
const char* LocateOwnFile(RunContext& ctx);

void ScanPass(RunContext& ctx);
void RunArchive(RunContext& ctx);

}  // namespace tavo
