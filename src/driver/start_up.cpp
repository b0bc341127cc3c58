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

// The same choices from the host's argument words: a word is a switch when
// it starts with `/` and the host does not take it for an absolute path;
// any other word is a destination token, blanks and all.
bool ParseWords(RunContext& ctx, const char* const* words, int count) {
  char* prefix = ctx.destPrefix;
  std::uint16_t write = 0;
  bool tooLong = false;
  for (int i = 0; i < count; ++i) {
    const char* word = words[i];
    if (word[0] == '\0') continue;
    if (word[0] == '/' && !ctx.dos.IsAbsoluteDestination(word)) {
      if (word[1] == 'W' || word[1] == 'w') ctx.overwriteAll = 1;
      continue;
    }
    write = 0;
    tooLong = false;
    for (const char* p = word; *p != '\0'; ++p) {
      if (write < kPathBufferSize - 1) {
        prefix[write++] = *p;
      } else {
        tooLong = true;
      }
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

// A destination that starts with a drive letter and a colon.
bool NamesDrive(const char* prefix) {
  const char c = prefix[0];
  return ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) && prefix[1] == ':';
}

}  // namespace

std::uint8_t StartUp(Dos& dos, const ProgramStart& start, StubBlock& stub) {
  stub.environment = start.environment;
  RunContext ctx(dos, stub);
  ctx.overwriteAll = 0;
  ctx.exitCode = kExitOk;
  const bool fits = start.words != nullptr ? ParseWords(ctx, start.words, start.wordCount)
                                            : ParseCommandTail(ctx, start.commandTail);
  if (!fits) {
    // A destination cut to fit would name another directory: refuse the run.
    PrintLine(ctx, kMsgDestTooLong);
    return kExitDamaged;
  }
  if (!ctx.dos.HasDrives() && NamesDrive(ctx.destPrefix)) {
    // Without drives, `X:NAME` would be a file in the current directory.
    PrintLine(ctx, kMsgNoDrives);
    return kExitDamaged;
  }
  RunArchive(ctx);
  return ctx.exitCode;
}

}  // namespace tavo
