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

// Parses the command tail into the destination prefix and the /W choice.
bool ParseCommandTail(RunContext& ctx, const std::uint8_t* tail) {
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
// any other word is a destination token, blanks and all.
bool ParseWords(RunContext& ctx, const char* const* words, int count) {
  DestinationToken token(ctx.destPrefix, ctx.dos.HasDrives());
  for (int i = 0; i < count; ++i) {
    const char* word = words[i];
    if (word[0] == '\0') continue;
    if (word[0] == '/' && !ctx.dos.IsAbsoluteDestination(word)) {
      if (word[1] == 'W' || word[1] == 'w') ctx.overwriteAll = true;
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
  const bool fits = start.words != nullptr ? ParseWords(ctx, start.words, start.wordCount)
                                            : ParseCommandTail(ctx, start.commandTail);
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
  RunArchive(ctx);
  return ctx.console.exitCode;
}

}  // namespace tavo
