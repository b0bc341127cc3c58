// A command of the tool as its table describes it, and what its command
// line gives it: the options every command may take, and the operands and
// options the command's own table lists.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavo::tool {

struct Command;

// Options shared by the commands that take them, and the command run.
struct Common {
  bool json = false;     // --json
  bool quiet = false;    // -q
  bool verbose = false;  // -v
  const Command* command = nullptr;
};

// An option of a command's table: a short one is a dash and one character
// ("-d"), a long one two dashes and a word ("--overwrite"). The parser
// (option_parser.h) reads them as getopt_long does.
struct OptionSpec {
  const char* name;
  bool takesValue;  // the value follows in the same argument or is the next one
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

}  // namespace tavo::tool
