// Console text, decimal numbers, the message texts, ExitCode, the yes/no
// prompt, and the file operations that report their own failures.
#pragma once

#include <cstdint>

#include "platform/dos.h"
#include "platform/outcome.h"

namespace tavo {

struct RunContext;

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
inline constexpr const char kMsgDestTooLong[] = "Destination name too long.";
inline constexpr const char kMsgNoDrives[] = "This system has no drive letters: give the destination as a directory.";

// Raises ExitCode to at least `code`; never lowers it.
void RaiseExitCode(RunContext& ctx, std::uint8_t code);

void PrintString(RunContext& ctx, const char* text);
void PrintLine(RunContext& ctx, const char* text);
// Writes `value` as decimal text and a NUL into `out` (11 bytes hold any).
void FormatDecimal(std::uint32_t value, char (&out)[11]);
void PrintDecimal(RunContext& ctx, std::uint32_t value);
// The text for a DOS error code (only its low byte counts).
const char* DosErrorText(std::uint16_t code);
void ReportDosError(RunContext& ctx, std::uint16_t code);
void ReportNoMemory(RunContext& ctx);
bool AskYesNo(RunContext& ctx);

// The extractor's texts for what became of a member, printed where the
// member's line needs them, and ExitCode raised to its class. `path` is the
// output path, for a create that failed. Nothing is printed for a member
// that was declined.
void ReportMember(RunContext& ctx, const MemberResult& result, const char* path);
// The texts of a walk step: the warning and the "Skipped" line (not while
// the scan is quiet), or the report of a read that failed.
void ReportWalkStep(RunContext& ctx, const WalkStep& step);

std::uint32_t TellPosition(RunContext& ctx, Handle handle);
void ReportOpenFailure(RunContext& ctx, std::uint16_t code, const char* path);
Handle OpenForReading(RunContext& ctx, const char* path);

}  // namespace tavo
