/*
 * Prints the run's messages through the DOS layer byte by byte, and turns failures into a text and
 * an exit code. The report functions build their lines from the small printing steps and share
 * ctx.exitCode, which RaiseExitCode only moves upward while ReportDosError sets it outright.
 */
#include "platform/console.h"

#include "driver/run_context.h"

namespace tavo {

namespace {

struct DosErrorEntry {
  std::uint8_t code;
  const char* text;
};

// Searched in order; the entry with code 0 ends the table and serves every
// other code.
constexpr DosErrorEntry DosErrorTable[] = {
    {0x0F, kMsgInvalidDrive},
    {0x64, kMsgReadError},
    {0x65, kMsgWriteError},
    {0x00, kMsgDiskError},
};

}  // namespace

void RaiseExitCode(RunContext& ctx, std::uint8_t code) {
  if (ctx.exitCode < code) ctx.exitCode = code;
}

void PrintString(RunContext& ctx, const char* text) {
  for (const char* p = text; *p != '\0'; ++p) ctx.dos.WriteChar(static_cast<std::uint8_t>(*p));
}

void PrintLine(RunContext& ctx, const char* text) {
  PrintString(ctx, text);
  ctx.dos.WriteChar('\r');
  ctx.dos.WriteChar('\n');
}

// Digits come out lowest first and are then reversed: 305 is stored as "503" and turned round. The
// largest value, 4294967295, takes ten digits and the NUL.
void FormatDecimal(std::uint32_t value, char (&out)[11]) {
  int n = 0;
  // The test comes last so that 0 still yields one digit.
  do {
    out[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  out[n] = '\0';
  for (int i = 0, j = n - 1; i < j; ++i, --j) {
    char t = out[i];
    out[i] = out[j];
    out[j] = t;
  }
}

void PrintDecimal(RunContext& ctx, std::uint32_t value) {
  char digits[11];
  FormatDecimal(value, digits);
  PrintString(ctx, digits);
}

const char* DosErrorText(std::uint16_t code) {
  const auto low = static_cast<std::uint8_t>(code & 0xFF);
  for (const DosErrorEntry& entry : DosErrorTable) {
    // Code 0x0264 is looked up as 0x64, a read error; code 5 matches no entry and stops at the
    // closing one.
    if (entry.code == low || entry.code == 0) return entry.text;
  }
  return kMsgDiskError;
}

void ReportDosError(RunContext& ctx, std::uint16_t code) {
  // A plain store lowers nothing among the exit classes of outcome.h, as 7 is the highest of them.
  ctx.exitCode = kExitDosError;
  PrintLine(ctx, DosErrorText(code));
}

void ReportNoMemory(RunContext& ctx) {
  PrintLine(ctx, kMsgNoMemory);
  RaiseExitCode(ctx, kExitNoMemory);
}

bool AskYesNo(RunContext& ctx) {
  PrintString(ctx, kMsgYesNo);
  bool yes = false;
  // Any other key is passed over and the next one read, without repeating the prompt.
  for (;;) {
    int key = ctx.dos.ReadKeyEcho();
    if (key < 0 || key == 'N' || key == 'n') break;  // the end of input answers no
    if (key == 'Y' || key == 'y') {
      yes = true;
      break;
    }
  }
  PrintLine(ctx, "");
  return yes;
}

std::uint32_t TellPosition(RunContext& ctx, Handle handle) {
  // A move of 0 from the current position leaves it unchanged and returns it.
  return ctx.dos.Seek(handle, SeekFrom::Current, 0);
}

void ReportOpenFailure(RunContext& ctx, std::uint16_t code, const char* path) {
  // Codes 2 to 5 concern this one path or the open-file limit, so they name the file; ExitClassOf
  // splits a failed create at the same value, and the two must agree.
  if (code < 6) {
    PrintString(ctx, kMsgCouldNotOpen);
    PrintLine(ctx, path);
    RaiseExitCode(ctx, kExitDamaged);  // the run goes on, but it has failed
  } else {
    ReportDosError(ctx, code);
  }
}

Handle OpenForReading(RunContext& ctx, const char* path) {
  HandleResult r = ctx.dos.Open(path);
  // The failure is already printed here, so a caller that gets kNoHandle need not report it again.
  if (r.handle == kNoHandle) ReportOpenFailure(ctx, r.error, path);
  return r.handle;
}

// Cases that break share the RaiseExitCode call at the end; those that return either have no
// failure to count or leave the exit code to the function they call.
void ReportMember(RunContext& ctx, const MemberResult& result, const char* path) {
  switch (result.outcome) {
    case MemberOutcome::Extracted:
      PrintLine(ctx, kMsgFinished);
      return;
    case MemberOutcome::Declined:
      return;
    case MemberOutcome::UnsupportedMethod:
      PrintString(ctx, kMsgCompressionType);
      PrintDecimal(ctx, result.detail);
      PrintLine(ctx, kMsgNotSupported);
      break;
    case MemberOutcome::UnsafeName:
    case MemberOutcome::PathTooLong: {
      char name[kNameFieldSize + 1];
      // The name is taken from ctx.header, so the header must still be this member's when the
      // result is reported.
      ctx.header.CopyName(name);
      PrintString(ctx, kMsgNotExtracted);
      PrintString(ctx, name);
      PrintLine(ctx, result.outcome == MemberOutcome::UnsafeName ? kMsgUnsafeName : kMsgPathTooLong);
      break;
    }
    case MemberOutcome::CreateFailed:
      ReportOpenFailure(ctx, result.dosCode, path);
      return;
    case MemberOutcome::Damaged:
      PrintLine(ctx, kMsgCrcMismatch);
      break;
    case MemberOutcome::TooManyBits:
      PrintString(ctx, kMsgTooManyBits);
      PrintDecimal(ctx, result.detail);
      PrintLine(ctx, ")");
      break;
    case MemberOutcome::DosError:
      ReportDosError(ctx, result.dosCode);
      return;
  }
  RaiseExitCode(ctx, ExitClassOf(result));
}

void ReportWalkStep(RunContext& ctx, const WalkStep& step) {
  // A quiet scan leaves the exit code alone as well as the text.
  if (step.damaged && !ctx.quietScan) {
    PrintLine(ctx, kMsgBadHeader);
    RaiseExitCode(ctx, kExitDamaged);
  }
  // A failed read is reported even during a quiet scan, and ends the report before the skipped
  // count.
  if (step.end == WalkEnd::ReadFailed) {
    ReportDosError(ctx, step.dosCode);
    return;
  }
  if (step.resynced && !ctx.quietScan) {
    PrintString(ctx, kMsgSkipped);
    PrintDecimal(ctx, step.skipped);
    PrintLine(ctx, kMsgBytes);
  }
}

}  // namespace tavo
