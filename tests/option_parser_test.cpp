// The tool's command-line parser on a table of command lines: each of the
// conventions it follows (bundles, attached and separate values, long
// options by a unique beginning, --NAME=VALUE, --, options among the
// operands) and each usage error, with the words it gives; then the
// commands' aliases and the suggestions for a near miss.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "option_parser.h"

namespace tavo::tool {
namespace {

int NoRun(const Common&, const Args&) { return 0; }

// Options shaped as the tool's are: short ones with and without a value,
// long ones that share beginnings (--out..., --comment and --comments, one
// name the start of another).
const Command kPack{"pack",
                    "",
                    "tavo pack FILE... [-d DIR] [-o|-n] [--json] [-q|-v]",
                    "",
                    {{"--json", false},
                     {"-q", false},
                     {"-v", false},
                     {"-d", true},
                     {"-o", false},
                     {"-n", false},
                     {"--overwrite", true},
                     {"--output", true},
                     {"--comment", true},
                     {"--comments", false},
                     {"--strict-names", false}},
                    NoRun};

// What the parser made of a command line, in one line: "help", "error:
// MESSAGE", or the flags of Common, each option with its value (=VALUE,
// left out when empty), and the operands in brackets: "json quiet -d=out
// [a b]".
std::string Describe(const ParsedArguments& parsed) {
  if (parsed.outcome == ParsedArguments::Outcome::Help) return "help";
  if (parsed.outcome == ParsedArguments::Outcome::UsageError) return "error: " + parsed.error;
  std::string text;
  auto word = [&text](const std::string& w) { text += (text.empty() ? "" : " ") + w; };
  if (parsed.common.json) word("json");
  if (parsed.common.quiet) word("quiet");
  if (parsed.common.verbose) word("verbose");
  for (const auto& [name, value] : parsed.args.options) word(value.empty() ? name : name + "=" + value);
  std::string operands;
  for (std::size_t i = 0; i < parsed.args.operands.size(); ++i) operands += (i > 0 ? " " : "") + parsed.args.operands[i];
  word("[" + operands + "]");
  return text;
}

TEST(OptionParser, ReadsCommandLinesAsGetoptLongDoes) {
  struct Case {
    std::vector<std::string> arguments;
    const char* parsed;
  } cases[] = {
      // Short options, alone and bundled; one with a value takes the rest
      // of its argument or the next one, also at the end of a bundle.
      {{"-q", "-v", "a"}, "quiet verbose [a]"},
      {{"-qv", "a"}, "quiet verbose [a]"},
      {{"-d", "out", "a"}, "-d=out [a]"},
      {{"-dout", "a"}, "-d=out [a]"},
      {{"-qdout", "a"}, "quiet -d=out [a]"},
      {{"-qd", "out", "a"}, "quiet -d=out [a]"},
      {{"-dq", "a"}, "-d=q [a]"},  // what follows the option is its value, not an option
      {{"-on", "a"}, "-o -n [a]"},
      // A value is taken as it is: empty, or starting with a dash.
      {{"-d", "", "a"}, "-d [a]"},
      {{"-d", "-q", "a"}, "-d=-q [a]"},
      {{"--output", "--json", "a"}, "--output=--json [a]"},
      // Long options, whole or by a beginning no other shares, with the
      // value after = or in the next argument.
      {{"--json", "a"}, "json [a]"},
      {{"--js", "a"}, "json [a]"},
      {{"--overwrite=never", "a"}, "--overwrite=never [a]"},
      {{"--overwrite", "never", "a"}, "--overwrite=never [a]"},
      {{"--overw=never", "a"}, "--overwrite=never [a]"},
      {{"--outp", "x", "a"}, "--output=x [a]"},
      {{"--output=", "a"}, "--output [a]"},  // an empty value, for the command to judge
      {{"--output=a=b", "a"}, "--output=a=b [a]"},
      {{"--comment", "hi", "a"}, "--comment=hi [a]"},  // a name that begins another is itself
      {{"--comments", "a"}, "--comments [a]"},
      {{"--st", "a"}, "--strict-names [a]"},
      // Options before, among and after the operands, in the order given.
      {{"a", "-d", "x", "b", "--json", "c", "-d", "y"}, "json -d=x -d=y [a b c]"},
      // -- ends the options; - is an operand; so is an empty argument.
      {{"--", "-q", "--json"}, "[-q --json]"},
      {{"-q", "--", "--", "a"}, "quiet [-- a]"},
      {{"-", "a"}, "[- a]"},
      {{"", "-"}, "[ -]"},
      // Help, wherever it stands before --, and by a beginning of its name.
      {{"a", "-h"}, "help"},
      {{"-qh"}, "help"},
      {{"--he", "a"}, "help"},
      {{"a", "--help", "--bogus"}, "help"},
      {{"--", "--help"}, "[--help]"},
      {{"-dh"}, "-d=h []"},
      // Usage errors.
      {{"-x", "a"}, "error: unknown option -x for pack"},
      {{"-qxv", "a"}, "error: unknown option -x in -qxv for pack"},
      {{"-q\xc3\xa9", "a"}, "error: unknown option -q\xc3\xa9 for pack"},  // no byte of a character alone
      {{"--bogus", "a"}, "error: unknown option --bogus for pack"},
      {{"--bogus=1", "a"}, "error: unknown option --bogus for pack"},
      {{"--jsno", "a"}, "error: unknown option --jsno for pack; did you mean --json?"},
      {{"--o", "a"}, "error: ambiguous option --o for pack: --overwrite or --output"},
      {{"--o=1", "a"}, "error: ambiguous option --o for pack: --overwrite or --output"},
      {{"--c", "a"}, "error: ambiguous option --c for pack: --comment or --comments"},
      {{"--=x", "a"}, "error: unknown option -- for pack"},
      {{"a", "-d"}, "error: -d needs a value"},
      {{"a", "-qd"}, "error: -d needs a value"},
      {{"a", "--output"}, "error: --output needs a value"},
      {{"a", "--outp"}, "error: --output needs a value"},  // named as the table names it
      {{"--json=yes", "a"}, "error: --json takes no value"},
      {{"--strict=1", "a"}, "error: --strict-names takes no value"},
      {{"--help=1"}, "error: --help takes no value"},
      {{"-x", "--help"}, "error: unknown option -x for pack"},  // the first problem met is the one told
  };
  for (const Case& c : cases) {
    std::string line;
    for (const std::string& a : c.arguments) line += " '" + a + "'";
    SCOPED_TRACE(line);
    const ParsedArguments parsed = ParseArguments(kPack, c.arguments);
    EXPECT_EQ(Describe(parsed), c.parsed);
    EXPECT_EQ(parsed.common.command, &kPack);  // so that every error can show the command's usage
  }
}

TEST(OptionParser, ACommandsOwnOptionsOnly) {
  // --json, -q and -v are options of the commands whose tables list them.
  const Command bare{"bare", "", "tavo bare FILE...", "", {{"--stub", true}}, NoRun};
  EXPECT_EQ(Describe(ParseArguments(bare, std::vector<std::string>{"-q", "a"})), "error: unknown option -q for bare");
  EXPECT_EQ(Describe(ParseArguments(bare, std::vector<std::string>{"--json", "a"})),
            "error: unknown option --json for bare");
  EXPECT_EQ(Describe(ParseArguments(bare, std::vector<std::string>{"--s", "x", "a"})), "--stub=x [a]");
  EXPECT_EQ(Describe(ParseArguments(bare, std::vector<std::string>{"--h"})), "help");
}

TEST(OptionParser, CommandsByNameOrAlias) {
  const Command list{"list", "", "", "", {}, NoRun};
  const Command extract{"extract", "", "", "", {}, NoRun};
  const Command* const commands[] = {&list, &extract};
  const CommandAlias aliases[] = {{"l", &list}, {"x", &extract}};
  EXPECT_EQ(FindCommand(commands, aliases, "list"), &list);
  EXPECT_EQ(FindCommand(commands, aliases, "x"), &extract);
  EXPECT_EQ(FindCommand(commands, aliases, "l"), &list);
  for (const char* none : {"", "lis", "List", "xx", "-x"}) EXPECT_EQ(FindCommand(commands, aliases, none), nullptr) << none;
}

TEST(OptionParser, SuggestsWhatANearMissMeant) {
  const std::vector<std::string> commands{"help", "list", "test", "extract", "cat", "sfx", "create"};
  struct Case {
    const char* typed;
    const char* suggestion;
  } cases[] = {
      {"lsit", "; did you mean list?"},  // two neighbours swapped: one step
      {"lst", "; did you mean list?"},
      {"tets", "; did you mean test?"},
      {"extarct", "; did you mean extract?"},
      {"exract", "; did you mean extract?"},
      {"creat", "; did you mean create?"},
      {"LIST", "; did you mean list?"},  // case counts nothing
      {"hepl", "; did you mean help?"},
      {"tar", ""},
      {"ca", "; did you mean cat?"},
      {"caat", "; did you mean cat?"},
      {"sfxx", "; did you mean sfx?"},
      {"tast", "; did you mean test?"},  // test is one step, list two: the nearest only
      {"xat", "; did you mean cat?"},
      {"ls", ""},  // two steps in two letters is a guess, not a near miss
      {"x", ""},
      {"frobnicate", ""},
      {"unpack", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(DidYouMean(c.typed, commands), c.suggestion) << c.typed;
  // Every name at the nearest distance is offered; leading dashes count
  // nothing.
  EXPECT_EQ(DidYouMean("bat", {"cat", "bar", "list"}), "; did you mean cat or bar?");
  EXPECT_EQ(DidYouMean("--jsn", {"--help", "--json"}), "; did you mean --json?");
  EXPECT_EQ(DidYouMean("--ab", {"--cd"}), "");
}

TEST(OptionParser, LongOptionsByTheirBeginning) {
  const char* const names[] = {"--help", "--version", "--verbose"};
  std::vector<std::string> candidates;
  struct Case {
    const char* typed;
    const char* match;      // nullptr for none
    const char* candidates;  // when there is none
  } cases[] = {
      {"--help", "--help", ""},     {"--h", "--help", ""},
      {"--ver", nullptr, "--version --verbose"}, {"--vers", "--version", ""},
      {"--verb", "--verbose", ""},  {"--", nullptr, ""},
      {"--x", nullptr, ""},         {"--helpme", nullptr, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    const char* match = MatchLongOption(c.typed, names, candidates);
    EXPECT_EQ(match == nullptr ? std::string("none") : std::string(match),
              c.match == nullptr ? std::string("none") : std::string(c.match));
    std::string all;
    for (const std::string& name : candidates) all += (all.empty() ? "" : " ") + name;
    EXPECT_EQ(all, c.candidates);
  }
}

}  // namespace
}  // namespace tavo::tool
