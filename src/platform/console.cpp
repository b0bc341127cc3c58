#include "platform/console.h"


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

void RaiseExitCode(Console& console, std::uint8_t code) {
  if (console.exitCode < code) console.exitCode = code;
}

void PrintString(Console& console, const char* text) {
  for (const char* p = text; *p != '\0'; ++p) console.dos.WriteChar(static_cast<std::uint8_t>(*p));
}

void PrintLine(Console& console, const char* text) {
  PrintString(console, text);
  console.dos.WriteChar('\r');
  console.dos.WriteChar('\n');
}

void FormatDecimal(std::uint32_t value, char (&out)[11]) {
  int n = 0;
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

void PrintDecimal(Console& console, std::uint32_t value) {
  char digits[11];
  FormatDecimal(value, digits);
  PrintString(console, digits);
}

const char* DosErrorText(std::uint16_t code) {
  const auto low = static_cast<std::uint8_t>(code & 0xFF);
  for (const DosErrorEntry& entry : DosErrorTable) {
    if (entry.code == low || entry.code == 0) return entry.text;
  }
  return kMsgDiskError;
}

void ReportDosError(Console& console, std::uint16_t code) {
  console.exitCode = kExitDosError;
  PrintLine(console, DosErrorText(code));
}

void ReportNoMemory(Console& console) {
  PrintLine(console, kMsgNoMemory);
  RaiseExitCode(console, kExitNoMemory);
}

bool AskYesNo(Console& console) {
  PrintString(console, kMsgYesNo);
  bool yes = false;
  for (;;) {
    int key = console.dos.ReadKeyEcho();
    if (key < 0 || key == 'N' || key == 'n') break;  // the end of input answers no
    if (key == 'Y' || key == 'y') {
      yes = true;
      break;
    }
  }
  PrintLine(console, "");
  return yes;
}

std::uint32_t TellPosition(Dos& dos, Handle handle) {
  return dos.Seek(handle, SeekFrom::Current, 0);
}

void ReportOpenFailure(Console& console, std::uint16_t code, const char* path) {
  if (code < 6) {
    PrintString(console, kMsgCouldNotOpen);
    PrintLine(console, path);
    RaiseExitCode(console, kExitDamaged);  // the run goes on, but it has failed
  } else {
    ReportDosError(console, code);
  }
}

Handle OpenForReading(Console& console, const char* path) {
  HandleResult r = console.dos.Open(path);
  if (r.handle == kNoHandle) ReportOpenFailure(console, r.error, path);
  return r.handle;
}

void ReportMember(Console& console, const MemberResult& result, const char* name, const char* path) {
  switch (result.outcome) {
    case MemberOutcome::Extracted:
      PrintLine(console, kMsgFinished);
      return;
    case MemberOutcome::Declined:
      return;
    case MemberOutcome::UnsupportedMethod:
      PrintString(console, kMsgCompressionType);
      PrintDecimal(console, result.detail);
      PrintLine(console, kMsgNotSupported);
      break;
    case MemberOutcome::UnsafeName:
    case MemberOutcome::PathTooLong:
      PrintString(console, kMsgNotExtracted);
      PrintString(console, name);
      PrintLine(console, result.outcome == MemberOutcome::UnsafeName ? kMsgUnsafeName : kMsgPathTooLong);
      break;
    case MemberOutcome::CreateFailed:
      ReportOpenFailure(console, result.dosCode, path);
      return;
    case MemberOutcome::Damaged:
      PrintLine(console, kMsgCrcMismatch);
      break;
    case MemberOutcome::TooManyBits:
      PrintString(console, kMsgTooManyBits);
      PrintDecimal(console, result.detail);
      PrintLine(console, ")");
      break;
    case MemberOutcome::DosError:
      ReportDosError(console, result.dosCode);
      return;
  }
  RaiseExitCode(console, ExitClassOf(result));
}

void ReportWalkStep(Console& console, const WalkStep& step, bool quiet) {
  if (step.damaged && !quiet) {
    PrintLine(console, kMsgBadHeader);
    RaiseExitCode(console, kExitDamaged);
  }
  if (step.end == WalkEnd::ReadFailed) {
    ReportDosError(console, step.dosCode);
    return;
  }
  if (step.resynced && !quiet) {
    PrintString(console, kMsgSkipped);
    PrintDecimal(console, step.skipped);
    PrintLine(console, kMsgBytes);
  }
}

}  // namespace tavo
