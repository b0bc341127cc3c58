// What the commands of tavo share: the exit statuses, the commands of the
// table (command.h describes an entry), and the helpers for messages and
// standard output.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "command.h"
#include "encoders/pack_archive.h"

namespace tavo::tool {

// Exit statuses. 0, 1, 2 and 7 mean what they mean for the extractor.
inline constexpr int kExitSuccess = 0;
inline constexpr int kExitDamagedData = 1;
inline constexpr int kExitMemory = 2;
inline constexpr int kExitSkipped = 3;
inline constexpr int kExitMemberNotFound = 4;
inline constexpr int kExitNotAnArchive = 5;
inline constexpr int kExitNothingWritten = 6;  // no output made: nothing could go into it
inline constexpr int kExitFileError = 7;
inline constexpr int kExitUsage = 64;

using encode::kLargestMember;

extern const Command kListCommand;
extern const Command kTestCommand;
extern const Command kExtractCommand;
extern const Command kCatCommand;
extern const Command kSfxCommand;
extern const Command kCreateCommand;
#ifdef TAVO_CONVERT
extern const Command kConvertCommand;
#endif

// A usage error: the message and a short usage line on standard error.
int Usage(const std::string& message);
// A usage error of the command being run: the message and its usage.
int Usage(const Common& common, const std::string& message);

// A message about a host file (or argument): the name is shown as the
// host's UTF-8; `message` must already be safe for a terminal.
void Note(const std::string& file, const std::string& message);
// The same about a path the tool made and shows (its UTF-8 already, as
// extract's output paths are).
void NoteShown(const std::string& path, const std::string& message);

int Worst(int a, int b);
// "1 member", "2 members", ...
std::string MemberCount(std::size_t count);
// Writes to standard output; a failed write there ends the run with
// status 7.
void Out(const std::string& text);

}  // namespace tavo::tool
