// The extractor's one voice: every text it prints, ExitCode, the question,
// the progress bar, and the reports of what the reader library's walks and
// expansions met. The tool's words for the same events stand beside the
// extractor's in the table below, so that the two cannot drift apart.
#pragma once

#include <cstdint>

#include "platform/dos.h"
#include "reader/reader.h"

namespace tavo {

// Exit classes, the worst of which is the run's ExitCode.
inline constexpr std::uint8_t kExitOk = 0;
inline constexpr std::uint8_t kExitDamaged = 1;
inline constexpr std::uint8_t kExitNoMemory = 2;
inline constexpr std::uint8_t kExitDosError = 7;

// The console the run prints on, and the run's ExitCode, which its reports
// raise.
struct Console {
  explicit Console(Dos& services) : dos(services) {}
  Dos& dos;
  std::uint8_t exitCode = kExitOk;
  bool showProgress = false;    // the console can draw the bar in place
  std::uint16_t cellsDrawn = 0;  // of the bar of the member being expanded
};

// Every text the extractor prints.
inline constexpr const char kMsgInvalidDrive[] = "Invalid drive";
inline constexpr const char kMsgReadError[] = "Disk read error";
inline constexpr const char kMsgWriteError[] = "Disk full or write error";
inline constexpr const char kMsgDiskError[] = "Disk Error";
inline constexpr const char kMsgNoMemory[] = "Insufficient Memory";
inline constexpr const char kMsgCouldNotOpen[] = "Could not open ";
inline constexpr const char kMsgYesNo[] = " [Y/N]:";
inline constexpr const char kMsgBadHeader[] = "Warning!  Encountered bad archive header!";
inline constexpr const char kMsgSkipped[] = "Skipped ";
inline constexpr const char kMsgBytes[] = " bytes.";
inline constexpr const char kMsgExpanding[] = "Expanding ";
inline constexpr const char kMsgFinished[] = "Finished. ";
inline constexpr const char kMsgCrcMismatch[] = "CRC mismatch, file damaged.";
inline constexpr const char kMsgTooManyBits[] = "Packed with too many bits (";
inline constexpr const char kMsgCompressionType[] = "compression type ";
inline constexpr const char kMsgNotSupported[] = " not supported.";
inline constexpr const char kMsgExists[] = " exists.  Overwrite it?";
// Texts of this program's own, for what the DOS program had no message for.
inline constexpr const char kMsgNotExtracted[] = "Not extracted: ";
inline constexpr const char kMsgUnsafeName[] = " (the name would leave the destination)";
inline constexpr const char kMsgPathTooLong[] = " (the output path is too long)";
inline constexpr const char kMsgUnsafeDirectory[] = " (its directory would leave the destination)";
inline constexpr const char kMsgDestTooLong[] = "Destination name too long.";
inline constexpr const char kMsgNoDrives[] = "This system has no drive letters: give the destination as a directory.";
// The destination as typed, without the `\` put behind it, follows these.
inline constexpr const char kMsgNoDestination[] = "Destination not found: ";
inline constexpr const char kMsgLinkNotFollowed[] = "Not followed, a link of another user in a shared directory: ";
inline constexpr const char kMsgRunning[] = "Running: ";
inline constexpr const char kMsgNotRun[] = "Not every file was extracted: the command was not run.";
inline constexpr const char kMsgCommandDamaged[] = "The command stored in this program is damaged: not run.";
inline constexpr const char kMsgCouldNotRun[] = "Could not run the command.";
inline constexpr const char kMsgNoTemporary[] = "Could not make a temporary directory.";
inline constexpr const char kMsgTemporaryHasNoDest[] = "This program extracts into a temporary directory: give no destination (or /N).";

// What stands between the head and the tail of a text.
enum class Between : std::uint8_t {
  Nothing,
  Detail,  // the outcome's number: a storage method, a code width
  Name,    // the member's name
  Path,    // the output path
};

// What one voice says about an outcome: its head, what stands between, its
// tail; or nothing.
struct Said {
  const char* head;
  Between between;
  const char* tail;
  bool silent = false;
};
inline constexpr Said kSilent{"", Between::Nothing, "", true};

// What the extractor prints, and the tool says, about what became of a
// member: one row per outcome, in MemberOutcome's order. Where `dosText` is
// set, both say DosErrorText of the outcome's code instead, for a create
// from code 6 on. The tool puts its own word for the outcome before its
// message ("extracted", "kept", "FAILED").
struct OutcomeWords {
  MemberOutcome outcome;
  Said extractor;
  Said tool;
  bool dosText;
};

inline constexpr OutcomeWords kOutcomeWords[] = {
    {MemberOutcome::Extracted, {kMsgFinished, Between::Nothing, ""}, {"", Between::Nothing, ""}, false},
    {MemberOutcome::Damaged, {kMsgCrcMismatch, Between::Nothing, ""}, {kMsgCrcMismatch, Between::Nothing, ""}, false},
    {MemberOutcome::TooManyBits, {kMsgTooManyBits, Between::Detail, ")"}, {kMsgTooManyBits, Between::Detail, ")"}, false},
    {MemberOutcome::DosError, kSilent, kSilent, true},
    {MemberOutcome::Declined, kSilent, {"exists", Between::Nothing, ""}, false},
    {MemberOutcome::UnsupportedMethod,
     {kMsgCompressionType, Between::Detail, kMsgNotSupported},
     {"storage method ", Between::Detail, " not supported"},
     false},
    {MemberOutcome::UnsafeName,
     {kMsgNotExtracted, Between::Name, kMsgUnsafeName},
     {"not extracted: the name would leave the destination", Between::Nothing, ""},
     false},
    {MemberOutcome::PathTooLong,
     {kMsgNotExtracted, Between::Name, kMsgPathTooLong},
     {"not extracted: the output path is too long", Between::Nothing, ""},
     false},
    {MemberOutcome::CreateFailed,
     {kMsgCouldNotOpen, Between::Path, ""},
     {"could not create the file", Between::Nothing, ""},
     true},
    {MemberOutcome::UnsafeDirectory,
     {kMsgNotExtracted, Between::Name, kMsgUnsafeDirectory},
     {"not extracted: the directory would leave the destination", Between::Nothing, ""},
     false},
};

constexpr const OutcomeWords& WordsFor(MemberOutcome outcome) { return kOutcomeWords[static_cast<int>(outcome)]; }

constexpr bool TableInOrder() {
  for (int i = 0; i < static_cast<int>(sizeof kOutcomeWords / sizeof kOutcomeWords[0]); ++i)
    if (static_cast<int>(kOutcomeWords[i].outcome) != i) return false;
  return true;
}
static_assert(TableInOrder(), "one row per outcome, in MemberOutcome's order");

// Whether an outcome is said as the text of its DOS code.
constexpr bool SaidAsDosText(const MemberResult& r) {
  return r.outcome == MemberOutcome::DosError || (r.outcome == MemberOutcome::CreateFailed && r.dosCode >= 6);
}
constexpr bool DosTextRowsAgree() {
  for (const OutcomeWords& row : kOutcomeWords)
    if (row.dosText != (row.outcome == MemberOutcome::DosError || row.outcome == MemberOutcome::CreateFailed)) return false;
  return true;
}
static_assert(DosTextRowsAgree(), "SaidAsDosText tells the rows that say a DOS text");

// The exit class a member's outcome counts as: its grade's, with a create
// that failed below code 6 (the run goes on, but it has failed) as damage.
constexpr std::uint8_t ExitClassOf(Status grade) {
  switch (grade) {
    case Status::Ok:
    case Status::End:
      return kExitOk;
    case Status::Warning:
    case Status::Failed:
      return kExitDamaged;
    case Status::Fatal:
      break;
  }
  return kExitDosError;
}
constexpr std::uint8_t ExitClassOf(const MemberResult& r) { return ExitClassOf(StatusOf(r)); }

// The text for a DOS error code (only its low byte counts).
const char* DosErrorText(std::uint16_t code);

// The tool's words for an archive that could not be opened, by DOS code,
// where the extractor says "Could not open " and the path (below 6) or the
// code's DosErrorText; the last row serves every other code.
struct OpenErrorWords {
  std::uint16_t code;
  const char* text;
};
inline constexpr OpenErrorWords kOpenErrorWords[] = {
    {dos_error::kFileNotFound, "no such file"},
    {dos_error::kPathNotFound, "no such directory"},
    {dos_error::kTooManyOpenFiles, "too many open files"},
    {dos_error::kAccessDenied, "access denied"},
    {0, "read error"},
};
constexpr const char* OpenErrorText(std::uint16_t code) {
  for (const OpenErrorWords& row : kOpenErrorWords)
    if (row.code == code || row.code == 0) return row.text;
  return "read error";
}

// The lines the extractor prints for a step of a walk, which the tool shows
// as its warnings: for damage, the warning and, when a good header or
// record came behind it, "Skipped N bytes."; for a read that failed, the
// text of its code. Nothing for the other events.
struct WalkLine {
  const char* head = "";
  bool numbered = false;  // `number` stands between head and tail
  std::uint32_t number = 0;
  const char* tail = "";
};
struct WalkLines {
  WalkLine line[2];
  int count = 0;
};
WalkLines LinesOf(const WalkEvent& event);

// Raises ExitCode to at least `code`; never lowers it.
void RaiseExitCode(Console& console, std::uint8_t code);

void PrintString(Console& console, const char* text);
// A member's name, or an output path, each byte as its glyph (WriteGlyph):
// what the console shows is the name the file gets.
void PrintName(Console& console, const char* name);
void PrintLine(Console& console, const char* text);
// Writes `value` as decimal text and a NUL into `out` (11 bytes hold any).
void FormatDecimal(std::uint32_t value, char (&out)[11]);
void PrintDecimal(Console& console, std::uint32_t value);
void ReportDosError(Console& console, std::uint16_t code);
void ReportNoMemory(Console& console);
bool AskYesNo(Console& console);
// A failed open or create: "Could not open " and the path for DOS codes
// below 6 (ExitCode at least 1), the code's text for the others (7).
void ReportOpenFailure(Console& console, std::uint16_t code, const char* path);
// A destination that could not be opened (OpenDestination's `code`),
// named by `prefix` as the user typed it: missing, or reached through a
// link another user planted, each in a line of its own (ExitCode at least
// 1); otherwise as ReportOpenFailure.
void ReportDestinationFailure(Console& console, std::uint16_t code, const char* prefix);

// The texts of a walk's event, and ExitCode raised to its class: the
// warning and the "Skipped" line (unless the walk is `quiet`), the text of
// a read that failed (always).
void ReportWalkEvent(Console& console, const WalkEvent& event, bool quiet);

// The extractor's texts for what became of a member, and ExitCode raised to
// its class. `name` is the member's name, `path` its output path (for a
// create that failed).
void ReportMember(Console& console, const MemberResult& result, const char* name, const char* path);

// The comment whose turn it is, printed as stored, a line break behind it;
// a read that fails is reported, and the comment ends there. False after
// such a failure: the records are then walked no further.
bool PrintComment(Console& console, CommentTurns& comments, std::span<std::uint8_t> buffer);

// The bar: the cells that `done` of `total` fills, both halved together
// until they fit 16 bits; a total of 0 is a full bar.
inline constexpr std::uint16_t kBarCells = 10;
inline constexpr std::uint8_t kEmptyCell = 0xB0;  // light shade
inline constexpr std::uint8_t kFullCell = 0xDB;   // full block
inline constexpr std::uint8_t kBackspace = 0x08;
std::uint16_t CellsFor(std::uint16_t cellCount, std::uint32_t total, std::uint32_t done);
// Draws the cells that have come since the last call; never goes back.
void DrawProgress(Console& console, std::uint16_t cellCount, std::uint32_t total, std::uint32_t done);

// The hooks through which a member's expansion speaks in the extractor's
// voice: "Expanding NAME " and the empty bar as it begins, the cells as it
// goes, back over the bar once the data has been judged, and the question
// about an existing file. They print on `console`, which must outlive them.
ExpandHooks ExtractorHooks(Console& console);

}  // namespace tavo
