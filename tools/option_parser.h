// The tool's command line read the way getopt_long reads one, through the
// options a command's table lists:
//
//   -q -v, -qv         short options, and several of them in one argument
//   -d DIR, -dDIR      a short option's value, the next argument or the
//                      rest of its own (also at the end of a bundle: -qdDIR)
//   --name, --na       a long option, or any beginning of its name that no
//                      other long option of the command shares
//   --name=V, --name V a long option's value
//   --                 the end of the options: what follows is an operand
//   -                  an operand (standard input or output)
//
// Options and operands may come in any order. A value is taken as it is,
// even when it begins with a dash. -h and --help ask for the command's
// help wherever they stand before --.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "command.h"

namespace tavo::tool {

// A short name a command is also called by (x for extract).
struct CommandAlias {
  const char* alias;
  const Command* command;
};

// The command `name` calls, by its name or an alias; nullptr for none.
const Command* FindCommand(std::span<const Command* const> commands, std::span<const CommandAlias> aliases,
                           std::string_view name);

// The words among `candidates` that `typed` most likely meant to be: those
// nearest to it by edit distance (an inserted, dropped or changed
// character, or two neighbours swapped, counts one; case does not count),
// when that distance is at most 2 and at most half the length of `typed`.
// Empty when none is that near.
std::vector<std::string> NearestWords(std::string_view typed, const std::vector<std::string>& candidates);

// "; did you mean list?" (or "... --json or --jsonl?") for the nearest
// words, or "" when there are none.
std::string DidYouMean(std::string_view typed, const std::vector<std::string>& candidates);

// The long option (--NAME, without =VALUE) among `names` that `typed` stands
// for: the one it equals, or else the only one it begins. nullptr when it
// stands for none, and then `candidates` holds every name it begins (more
// than one: it is ambiguous; none: it is unknown).
const char* MatchLongOption(std::string_view typed, std::span<const char* const> names,
                            std::vector<std::string>& candidates);

// What the arguments after the command name ask for.
struct ParsedArguments {
  enum class Outcome {
    Run,         // run the command with `common` and `args`
    Help,        // -h or --help: show the command's help
    UsageError,  // `error` says what is wrong
  };
  Outcome outcome = Outcome::Run;
  std::string error;
  Common common;
  Args args;
};

// Reads `arguments` through the options of `command`. --json, -q and -v set
// `common` (where the command's table lists them); every other option goes
// to `args.options` under the name the table gives it, in the order given.
ParsedArguments ParseArguments(const Command& command, std::span<const std::string> arguments);

}  // namespace tavo::tool
