// What the commands of tavo share: the exit statuses, the options every
// command may take, the table entry that describes a command, and the
// helpers for messages and standard output.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "encoders/pack_archive.h"

namespace tavo::tool {

// Exit statuses. 0, 1, 2 and 7 mean what they mean for the extractor.
inline constexpr int kExitSuccess = 0;
inline constexpr int kExitDamagedData = 1;
inline constexpr int kExitMemory = 2;
inline constexpr int kExitSkipped = 3;
inline constexpr int kExitMemberNotFound = 4;
inline constexpr int kExitNotAnArchive = 5;
inline constexpr int kExitFileError = 7;
inline constexpr int kExitUsage = 64;

using encode::kLargestMember;

struct Command;

// Options shared by the commands that take them, and the command run.
struct Common {
  bool json = false;     // --json
  bool quiet = false;    // -q
  bool verbose = false;  // -v
  const Command* command = nullptr;
};

struct OptionSpec {
  const char* name;
  bool takesValue;  // the next argument (or, for --NAME, what follows =)
};

// A command's arguments as the table's options parsed them: the operands,
// and the options other than --json, -q and -v in the order given, each
// with its value (empty for one that takes none).
struct Args {
  std::vector<std::string> operands;
  std::vector<std::pair<std::string, std::string>> options;

  bool Has(std::string_view name) const {
    for (const auto& o : options)
      if (o.first == name) return true;
    return false;
  }
  // The value given last for `name`.
  std::optional<std::string> Last(std::string_view name) const {
    std::optional<std::string> value;
    for (const auto& o : options)
      if (o.first == name) value = o.second;
    return value;
  }
};

// One command of the tool: what it does in a line or two (for the list of
// commands; a further line is indented under the first), its usage (what
// follows "usage: "; further lines indented to match), the help that
// follows the usage, the options it takes, and what runs it.
struct Command {
  const char* name;
  const char* summary;
  const char* usage;
  const char* help;
  std::vector<OptionSpec> options;
  int (*run)(const Common& common, const Args& args);
};

extern const Command kListCommand;
extern const Command kTestCommand;
extern const Command kExtractCommand;
extern const Command kCatCommand;
extern const Command kSfxCommand;
extern const Command kCreateCommand;

// A usage error: the message and a short usage line on standard error.
int Usage(const std::string& message);
// A usage error of the command being run: the message and its usage.
int Usage(const Common& common, const std::string& message);

// A message about a host file (or argument): the name is shown as the
// host's UTF-8; `message` must already be safe for a terminal.
void Note(const std::string& file, const std::string& message);

int Worst(int a, int b);
// "1 member", "2 members", ...
std::string MemberCount(std::size_t count);
// Writes to standard output; a failed write there ends the run with
// status 7.
void Out(const std::string& text);

}  // namespace tavo::tool
