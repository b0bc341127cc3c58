/*
 * Turns what happens to archives and members into console text and into the exit code kept in
 * Console. Most text passes through PrintString or PrintName, which write one byte at a time.
 * RaiseExitCode only lifts the code, while ReportDosError sets it outright. For the progress bar,
 * BeginMember, ShowProgress and AskToReplace are handed out by ExtractorHooks and share
 * cellsDrawn, which must be reset per member before progress is drawn. ReportMember picks a
 * member's closing line from a table of words fixed at build time.
 */
#include "driver/report.h"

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

void Repeat(Console& console, std::uint8_t byte, std::uint16_t count) {
  for (std::uint16_t i = 0; i < count; ++i) console.dos.WriteChar(byte);
}

// Ten empty cells, then back to the first one.
void DrawEmptyBar(Console& console) {
  if (!console.showProgress) return;
  Repeat(console, kEmptyCell, kBarCells);
  Repeat(console, kBackspace, kBarCells);
}

// Takes the cursor back to the first cell so the closing text covers the bar.
void BackOverBar(Console& console) {
  if (console.showProgress) Repeat(console, kBackspace, console.cellsDrawn);
}

void BeginMember(void* context, const Member& member) {
  Console& console = *static_cast<Console*>(context);
  PrintString(console, kMsgExpanding);
  PrintName(console, member.name);
  PrintString(console, " ");
  // Reset before any progress arrives, because DrawProgress writes only cells beyond this count.
  // Left at 10 by the last member, it would keep a ten-cell bar empty.
  console.cellsDrawn = 0;
  DrawEmptyBar(console);
}

void ShowProgress(void* context, const ExpandProgress& progress) {
  Console& console = *static_cast<Console*>(context);
  // Drawn before the step back, so that cellsDrawn already counts the last cells when BackOverBar
  // uses it as its number of backspaces.
  DrawProgress(console, kBarCells, progress.total, progress.done);
  if (progress.final) BackOverBar(console);
}

bool AskToReplace(void* context, const Member&, const char* path) {
  Console& console = *static_cast<Console*>(context);
  PrintName(console, path);
  PrintString(console, kMsgExists);
  return AskYesNo(console);
}

}  // namespace

// Only the low byte is looked up, so 0x0165 gives the same text as 0x65. A low byte of 0 matches
// the closing entry, as does one the table lacks.
const char* DosErrorText(std::uint16_t code) {
  const auto low = static_cast<std::uint8_t>(code & 0xFF);
  for (const DosErrorEntry& entry : DosErrorTable) {
    if (entry.code == low || entry.code == 0) return entry.text;
  }
  // Reached only if the table loses its closing 0 entry.
  return kMsgDiskError;
}

// Gives the event's words as data instead of printing them: damage makes one line, or two when
// bytes were skipped, a failed read makes one, and other events leave the count at 0.
WalkLines LinesOf(const WalkEvent& event) {
  WalkLines lines;
  if (event.event == Event::Damage) {
    lines.line[lines.count++].head = kMsgBadHeader;
    if (event.skipped != 0) lines.line[lines.count++] = {kMsgSkipped, true, event.skipped, kMsgBytes};
  } else if (event.event == Event::ReadFailed) {
    lines.line[lines.count++].head = DosErrorText(event.dosCode);
  }
  return lines;
}

void RaiseExitCode(Console& console, std::uint8_t code) {
  if (console.exitCode < code) console.exitCode = code;
}

void PrintString(Console& console, const char* text) {
  for (const char* p = text; *p != '\0'; ++p) console.dos.WriteChar(static_cast<std::uint8_t>(*p));
}

// Names and paths go out through WriteGlyph, while the program's own messages use WriteChar; keep
// text that comes from an archive on this side.
void PrintName(Console& console, const char* name) {
  for (const char* p = name; *p != '\0'; ++p) console.dos.WriteGlyph(static_cast<std::uint8_t>(*p));
}

void PrintLine(Console& console, const char* text) {
  PrintString(console, text);
  console.dos.WriteChar('\r');
  console.dos.WriteChar('\n');
}

// The digits come out lowest first and are then swapped end for end: 305 is stored as "503", then
// turned round. The do-while makes 0 give "0", and 11 chars hold the ten digits of 4294967295 and
// the terminator.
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

void ReportDosError(Console& console, std::uint16_t code) {
  // Assigned, not raised: this code replaces whatever an earlier report left, even a higher one.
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
  // Keys other than Y and N are passed over and the wait goes on, so the loop ends only on an
  // answer or the end of input.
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

// Codes below 6 name the file that would not open; from 6 up the general DOS text is printed and
// the path is left out.
void ReportOpenFailure(Console& console, std::uint16_t code, const char* path) {
  if (code < 6) {
    PrintString(console, kMsgCouldNotOpen);
    PrintLine(console, path);
    RaiseExitCode(console, kExitDamaged);  // the run goes on, but it has failed
  } else {
    ReportDosError(console, code);
  }
}

void ReportDestinationFailure(Console& console, std::uint16_t code, const char* prefix) {
  // kLinkRefused is taken out by name because it has its own message below, whatever its number.
  if (code >= 6 && code != dos_error::kLinkRefused) {
    ReportDosError(console, code);
    return;
  }
  // The destination as typed: the `\` that start-up put behind it to glue
  // names on goes again, unless it stands for a root (`\`, `C:\`).
  std::size_t length = 0;
  while (prefix[length] != '\0') ++length;
  // `C:\OUT\` drops from 7 to 6 characters and prints as `C:\OUT`; `\` fails the first test and
  // `C:\` the last, so both stay whole.
  if (length > 1 && prefix[length - 1] == '\\' && !(length == 3 && prefix[1] == ':')) --length;
  PrintString(console, code == dos_error::kLinkRefused ? kMsgLinkNotFollowed
                       : code == dos_error::kFileNotFound || code == dos_error::kPathNotFound ? kMsgNoDestination
                                                                                              : kMsgCouldNotOpen);
  for (std::size_t i = 0; i < length; ++i) console.dos.WriteChar(static_cast<std::uint8_t>(prefix[i]));
  PrintLine(console, "");
  RaiseExitCode(console, kExitDamaged);
}

// `quiet` holds back damage only, both its lines and its exit code; a failed read is reported
// regardless.
void ReportWalkEvent(Console& console, const WalkEvent& event, bool quiet) {
  if (event.event == Event::ReadFailed) {
    ReportDosError(console, event.dosCode);
    return;
  }
  if (event.event != Event::Damage || quiet) return;
  PrintLine(console, kMsgBadHeader);
  if (event.skipped != 0) {
    PrintString(console, kMsgSkipped);
    PrintDecimal(console, event.skipped);
    PrintLine(console, kMsgBytes);
  }
  RaiseExitCode(console, kExitDamaged);
}

namespace {

// The extractor's line for outcome `kOutcome`, its words taken from the
// table as the program is built. False when it says nothing.
template <MemberOutcome kOutcome>
bool Say(Console& console, const MemberResult& result, const char* name, const char* path) {
  // Being constexpr, the words let `if constexpr` drop the branches this outcome doesn't use, so
  // each instance keeps just its own prints.
  constexpr Said said = WordsFor(kOutcome).extractor;
  if constexpr (said.silent) {
    return false;
  } else {
    PrintString(console, said.head);
    if constexpr (said.between == Between::Detail) PrintDecimal(console, result.detail);
    if constexpr (said.between == Between::Name) PrintName(console, name);
    if constexpr (said.between == Between::Path) PrintName(console, path);
    PrintLine(console, said.tail);
    return true;
  }
}

}  // namespace

void ReportMember(Console& console, const MemberResult& result, const char* name, const char* path) {
  if (SaidAsDosText(result)) {
    ReportDosError(console, result.dosCode);
    return;
  }
  bool said = false;
  // Each case turns the run-time outcome into the template argument Say needs. An outcome without
  // a case would print nothing and leave the exit code alone.
  switch (result.outcome) {
    case MemberOutcome::Extracted:
      said = Say<MemberOutcome::Extracted>(console, result, name, path);
      break;
    case MemberOutcome::Declined:
      said = Say<MemberOutcome::Declined>(console, result, name, path);
      break;
    case MemberOutcome::UnsupportedMethod:
      said = Say<MemberOutcome::UnsupportedMethod>(console, result, name, path);
      break;
    case MemberOutcome::UnsafeName:
      said = Say<MemberOutcome::UnsafeName>(console, result, name, path);
      break;
    case MemberOutcome::PathTooLong:
      said = Say<MemberOutcome::PathTooLong>(console, result, name, path);
      break;
    case MemberOutcome::CreateFailed:
      said = Say<MemberOutcome::CreateFailed>(console, result, name, path);
      break;
    case MemberOutcome::Damaged:
      said = Say<MemberOutcome::Damaged>(console, result, name, path);
      break;
    case MemberOutcome::TooManyBits:
      said = Say<MemberOutcome::TooManyBits>(console, result, name, path);
      break;
    case MemberOutcome::DosError:
      said = Say<MemberOutcome::DosError>(console, result, name, path);
      break;
    case MemberOutcome::UnsafeDirectory:
      said = Say<MemberOutcome::UnsafeDirectory>(console, result, name, path);
      break;
  }
  // A silent outcome doesn't touch the exit code.
  if (said) RaiseExitCode(console, ExitClassOf(result));
}

// Prints chunk by chunk until End, then closes the line. A fatal read is reported at once and
// gives false, with the text before it already on the console.
bool PrintComment(Console& console, CommentTurns& comments, std::span<std::uint8_t> buffer) {
  for (;;) {
    const CommentTurns::TextChunk chunk = comments.ReadText(buffer);
    if (chunk.status == Status::Fatal) {
      ReportDosError(console, chunk.dosCode);
      return false;
    }
    if (chunk.status == Status::End) break;
    for (const std::uint8_t byte : chunk.text) console.dos.WriteChar(byte);
  }
  PrintLine(console, "");
  return true;
}

std::uint16_t CellsFor(std::uint16_t cellCount, std::uint32_t total, std::uint32_t done) {
  // Halving both keeps their ratio, roughly, and brings them under 0x10000, so that done *
  // cellCount fits in 32 bits. With 10 cells, 50000 of 200000 becomes 12500 of 50000, and 125000 /
  // 50000 gives 2 cells.
  while (done >= 0x10000u || total >= 0x10000u) {
    done >>= 1;
    total >>= 1;
  }
  // An empty member counts as complete; this also guards the division when the halving has brought
  // a small total down to 0.
  if (total == 0) return cellCount;
  std::uint32_t cells = done * cellCount / total;
  return static_cast<std::uint16_t>(cells > cellCount ? cellCount : cells);
}

void DrawProgress(Console& console, std::uint16_t cellCount, std::uint32_t total, std::uint32_t done) {
  const std::uint16_t cells = CellsFor(cellCount, total, done);
  const std::uint16_t before = console.cellsDrawn;
  console.cellsDrawn = cells;
  // Only the new cells are written, since the cursor already stands behind the earlier ones: going
  // from 2 to 5 writes three.
  if (cells > before && console.showProgress) Repeat(console, kFullCell, static_cast<std::uint16_t>(cells - before));
}

ExpandHooks ExtractorHooks(Console& console) {
  ExpandHooks hooks;
  // The hooks keep a bare pointer, so the console must outlive them. Each callback casts the
  // context back to Console, so nothing else may be put here.
  hooks.context = &console;
  hooks.begin = BeginMember;
  hooks.progress = ShowProgress;
  hooks.replace = AskToReplace;
  return hooks;
}

}  // namespace tavo
