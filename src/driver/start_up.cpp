#include "driver/start_up.h"

#include "driver/run_archive.h"
#include "driver/run_context.h"
#include "platform/console.h"

namespace tavo {

namespace {

constexpr std::uint8_t kCarriageReturn = 0x0D;
constexpr std::uint8_t kBlank = 0x20;

// Parses the command tail into the destination prefix and the /W choice.
// Gives false when the last destination token is longer than the prefix
// buffer holds (78 characters, or 79 ending in `\` or `:`).
bool ParseCommandTail(RunContext& ctx, const std::uint8_t* tail) {
  char* prefix = ctx.destPrefix;
  std::uint16_t write = 0;
  bool tooLong = false;
  const std::uint8_t* p = tail;
  for (;;) {
    std::uint8_t c = *p;
    if (c == kCarriageReturn) break;
    if (c <= kBlank) {
      ++p;
      continue;
    }
    if (c == '/') {
      std::uint8_t letter = *++p;
      if (letter == kCarriageReturn) break;
      if (letter == kBlank) continue;  // a lone slash changes nothing
      if (letter == 'W' || letter == 'w') ctx.overwriteAll = 1;
      // The switch runs to the next blank; only a blank ends it.
      ++p;
      while (*p != kBlank && *p != kCarriageReturn) ++p;
      continue;
    }
    // A token replaces the one before it.
    write = 0;
    tooLong = false;
    while (*p > kBlank) {
      if (write < kPathBufferSize - 1) {
        prefix[write++] = static_cast<char>(*p);
      } else {
        tooLong = true;
      }
      ++p;
    }
    if (!tooLong && prefix[write - 1] != '\\' && prefix[write - 1] != ':') {
      if (write < kPathBufferSize - 1) {
        prefix[write++] = '\\';
      } else {
        tooLong = true;
      }
    }
  }
  prefix[tooLong ? 0 : write] = '\0';
  return !tooLong;
}

}  // namespace

std::uint8_t StartUp(Dos& dos, const ProgramStart& start, StubBlock& stub) {
  stub.environment = start.environment;
  RunContext ctx(dos, stub);
  ctx.overwriteAll = 0;
  ctx.exitCode = kExitOk;
  if (!ParseCommandTail(ctx, start.commandTail)) {
    // A destination cut to fit would name another directory: refuse the run.
    PrintLine(ctx, kMsgDestTooLong);
    return kExitDamaged;
  }
  RunArchive(ctx);
  return ctx.exitCode;
}

}  // namespace tavo
