#include "driver/start_up.h"

#include "driver/report.h"
#include "driver/run_archive.h"
#include "driver/run_context.h"

namespace tavo {

namespace {

constexpr std::uint8_t kCarriageReturn = 0x0D;
constexpr std::uint8_t kBlank = 0x20;

// Gathers the destination token in DestPrefix; each token replaces the one
// before it, and only the last one counts. `drives`: a token `X:` names a
// drive; without drives the colon is part of a directory's name.
class DestinationToken {
 public:
  DestinationToken(char* prefix, bool drives) : prefix_(prefix), drives_(drives) {}
  void Begin() {
    write_ = 0;
    tooLong_ = false;
  }
  void Put(char c) {
    if (write_ < kPathBufferSize - 1) {
      prefix_[write_++] = c;
    } else {
      tooLong_ = true;
    }
  }
  // The token names a directory: it ends in `\`, or is a drive (`X:`). A
  // longer token ending in `:` names no drive, and gets its `\` too: glued to
  // a file name, the colon would name a stream of a file beside it on hosts
  // whose files have streams.
  void End() {
    const bool drive = drives_ && write_ == 2 && prefix_[1] == ':';
    if (!tooLong_ && prefix_[write_ - 1] != '\\' && !drive) Put('\\');
  }
  // Writes the NUL. False when the last token is longer than the prefix
  // buffer holds (78 characters, or 79 ending in `\`).
  bool Close() {
    prefix_[tooLong_ ? 0 : write_] = '\0';
    return !tooLong_;
  }

 private:
  char* prefix_;
  bool drives_;
  std::uint16_t write_ = 0;
  bool tooLong_ = false;
};

// Parses the command tail into the destination prefix and the /W choice
// (and /N, where a command is stamped).
bool ParseCommandTail(RunContext& ctx, const std::uint8_t* tail, bool& skipCommand) {
  DestinationToken token(ctx.destPrefix, true);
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
      if (letter == 'W' || letter == 'w') ctx.overwriteAll = true;
      if ((letter == 'N' || letter == 'n') && ctx.runCommand) skipCommand = true;
      // The switch runs to the next blank; only a blank ends it.
      ++p;
      while (*p != kBlank && *p != kCarriageReturn) ++p;
      continue;
    }
    token.Begin();
    while (*p > kBlank) token.Put(static_cast<char>(*p++));
    token.End();
  }
  return token.Close();
}

// The same choices from the host's argument words: a word is a switch when
// it starts with `/` and the host does not take it for an absolute path;
// any other word is a destination token, blanks and all. Where a command is
// stamped, `/N` is its switch and `--` ends this program's words: the ones
// after it are the command's.
bool ParseWords(RunContext& ctx, const char* const* words, int count, bool& skipCommand) {
  DestinationToken token(ctx.destPrefix, ctx.dos.HasDrives());
  for (int i = 0; i < count; ++i) {
    const char* word = words[i];
    if (word[0] == '\0') continue;
    if (ctx.runCommand) {
      if (word[0] == '-' && word[1] == '-' && word[2] == '\0') {
        ctx.commandArgs = words + i + 1;
        ctx.commandArgCount = count - i - 1;
        break;
      }
      if (word[0] == '/' && (word[1] == 'N' || word[1] == 'n') && word[2] == '\0') {
        skipCommand = true;
        continue;
      }
    }
    if (word[0] == '/' && !ctx.dos.IsAbsoluteDestination(word)) {
      if (word[1] == 'W' || word[1] == 'w') ctx.overwriteAll = true;
      if ((word[1] == 'N' || word[1] == 'n') && ctx.runCommand) skipCommand = true;
      continue;
    }
    token.Begin();
    for (const char* p = word; *p != '\0'; ++p) token.Put(*p);
    token.End();
  }
  return token.Close();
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
  // The options stamped into a self-extractor, as far as this build carries
  // them out; none in one joined to its archive by hand.
  const std::uint8_t options = stub.options & stub.understood;
  ctx.memberDirectories = (options & stub_option::kDirectories) != 0;
  ctx.memberModes = (options & stub_option::kModes) != 0;
  ctx.runCommand = (options & stub_option::kRun) != 0 && stub.commandLength != 0;
  bool skipCommand = false;
  const bool fits = start.words != nullptr ? ParseWords(ctx, start.words, start.wordCount, skipCommand)
                                            : ParseCommandTail(ctx, start.commandTail, skipCommand);
  if (!fits) {
    // A destination cut to fit would name another directory: refuse the run.
    PrintLine(ctx.console, kMsgDestTooLong);
    return kExitDamaged;
  }
  if (!ctx.dos.HasDrives() && NamesDrive(ctx.destPrefix)) {
    // Without drives, `X:NAME` would be a file in the current directory.
    PrintLine(ctx.console, kMsgNoDrives);
    return kExitDamaged;
  }
  // /N extracts only: without the command, no temporary directory either.
  if (skipCommand) ctx.runCommand = false;
  ctx.temporaryDirectory = ctx.runCommand && (options & stub_option::kTemporary) != 0;
  if (ctx.temporaryDirectory) {
    if (ctx.destPrefix[0] != '\0') {
      PrintLine(ctx.console, kMsgTemporaryHasNoDest);
      return kExitDamaged;
    }
    if (ctx.dos.EnterTemporaryDirectory() != 0) {
      PrintLine(ctx.console, kMsgNoTemporary);
      return kExitDosError;
    }
  }
  RunArchive(ctx);
  RunStampedCommand(ctx);
  if (ctx.destination != kNoHandle) {
    ctx.dos.Close(ctx.destination);
    ctx.destination = kNoHandle;
  }
  if (ctx.temporaryDirectory) ctx.dos.RemoveTemporaryDirectory();
  return ctx.console.exitCode;
}

}  // namespace tavo
