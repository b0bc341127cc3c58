// The bash and zsh completions, run by the shells themselves, in a
// directory of files whose names hold blanks, quotes and a backslash,
// beside an archive whose members the completions read from the tool:
// bash's functions called with COMP_WORDS and COMP_CWORD set by hand, then
// each shell's completion through its line editor on a pseudo-terminal,
// where words are quoted and unquoted as they are for a person.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "support/archive_writer.h"
#include "support/process.h"

namespace tavo::testing {
namespace {

namespace fs = std::filesystem;

using Words = std::set<std::string>;

const Words kFiles{"My Document.txt", "it's.txt", "a\\b.txt", "dir one", "dirtwo", "arch.tav"};
// The members a person can type: all but the one with an escape byte.
const Words kMembers{"README.TXT", "A$B.TXT",   "MYDOCU~1.TXT",   "QU\"OTE.TXT",
                     "..\\UP.TXT", "-DASH.TXT", "CAF\u00e9.TXT"};
const Words kMethods{"auto", "2", "3", "4", "8", "9", "10", "11"};
const char* const kBashCompletion = "/usr/share/bash-completion/bash_completion";

Words Both(Words a, const Words& b) {
  a.insert(b.begin(), b.end());
  return a;
}

std::string Quoted(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// The lines of `text`, in blocks that end with a line "--".
std::vector<std::vector<std::string>> Blocks(const std::string& text) {
  std::vector<std::vector<std::string>> blocks(1);
  for (std::size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
    const std::string line = text.substr(at, end - at);
    if (line == "--") {
      blocks.emplace_back();
    } else {
      blocks.back().push_back(line);
    }
  }
  blocks.pop_back();
  return blocks;
}

class Completion : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(work_ / "dir one");
    fs::create_directories(work_ / "dirtwo");
    for (const char* name : {"My Document.txt", "it's.txt", "a\\b.txt"}) WriteFile(work_ / name, ToBytes("x"));
    ArchiveWriter archive;
    for (const char* name : {"README.TXT", "A$B.TXT", "MYDOCU~1.TXT", "QU\"OTE.TXT", "..\\UP.TXT", "-DASH.TXT",
                             "\x1b" "ESC.TXT", "CAF\x82.TXT"})
      archive.Stored(name, "x");
    WriteFile(work_ / "arch.tav", archive.End().bytes());
    // Tools that tell other methods, and none.
    fs::create_directories(dir_ / "other");
    fs::create_directories(dir_ / "mute");
    WriteFile(dir_ / "other/tavo",
              ToBytes("#!/bin/sh\n[ \"$1 $2\" = 'help create' ] && "
                      "echo 'usage: tavo create ARCHIVE FILE... [--method auto|2|11] [-q|-v]'\n"));
    WriteFile(dir_ / "mute/tavo", ToBytes("#!/bin/sh\nexit 1\n"));
    chmod((dir_ / "other/tavo").c_str(), 0755);
    chmod((dir_ / "mute/tavo").c_str(), 0755);
  }

  // What _tavo offers for COMP_WORDS=(`words`) (bash's syntax), completing
  // the last, called by hand with the tool on PATH; and whether it asked
  // readline to quote its words as file names.
  struct Offered {
    Words words;
    bool filenames = false;
  };
  Offered ByHand(const std::string& words) {
    const std::string script =
        "PATH=" + Quoted(fs::path(TAVO_TOOL_PATH).parent_path().string()) + ":$PATH\n"
        ". '" TAVO_SOURCE_DIR "/completion/tavo.bash' || exit 99\n"
        // Readline's part, which a call by hand has not: what is asked of it.
        "compopt() { [[ $* == *'-o filenames'* ]] && filenames=1; }\n"
        "COMP_WORDS=(" + words + "); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); _tavo\n"
        "((${#COMPREPLY[@]} == 0)) || printf 'word:%s\\n' \"${COMPREPLY[@]}\"\n"
        "echo \"filenames:${filenames-0}\"\n";
    const ProcessResult r = RunProcess("/bin/bash", {"--norc", "--noprofile", "-c", script}, work_, "", true);
    EXPECT_EQ(r.exit, 0) << r.out;
    Offered offered;
    for (const std::vector<std::string>& block : Blocks(r.out + "--\n")) {
      for (const std::string& line : block) {
        if (line.rfind("word:", 0) == 0) offered.words.insert(line.substr(5));
        if (line == "filenames:1") offered.filenames = true;
      }
    }
    return offered;
  }

  ProcessResult Run(const std::vector<std::string>& args) { return RunProcess(TAVO_TOOL_PATH, args, work_); }

  // Runs `command` in the work directory with the tool first on PATH and
  // `variables` set, within a time limit, so that a terminal that never
  // answers fails the test instead of holding it.
  ProcessResult OnTerminal(const std::vector<std::string>& variables, const std::vector<std::string>& command) {
    std::vector<std::string> args{"PATH=" + fs::path(TAVO_TOOL_PATH).parent_path().string() + ":" + std::getenv("PATH")};
    args.insert(args.end(), variables.begin(), variables.end());
    args.insert(args.end(), {"timeout", "60"});
    args.insert(args.end(), command.begin(), command.end());
    return RunProcess("/usr/bin/env", args, work_);
  }

  ScratchDirectory scratch_{"tavo-completion-test"};
  const fs::path dir_ = scratch_.path();
  const fs::path work_ = [this] {
    fs::create_directories(dir_ / "work");
    return dir_ / "work";
  }();
};

TEST_F(Completion, TheBashCompletionOffersWhatTheToolTakes) {
  // Every command it offers is one the tool runs and explains, the help
  // command too.
  const std::string all = Run({"--help"}).out;
  for (const std::string& command : ByHand("tavo ''").words) {
    EXPECT_EQ(Run({command, "--help"}).exit, 0) << command;
    if (command == "help") {
      EXPECT_EQ(Run({"help", "--help"}).out, all);
      EXPECT_EQ(Run({"help", "help"}).out, all);
    }
  }
  EXPECT_TRUE(ByHand("tavo ''").words.contains("--version"));
  for (const std::string& command : ByHand("tavo help ''").words) {
    EXPECT_EQ(Run({"help", command}).exit, 0) << "tavo help " << command;
    // Each command's options are the ones its usage line lists.
    const std::string help = Run({"help", command}).out;
    std::string usage = help.substr(0, help.find('\n') + 1);  // with the lines indented to go on with it
    while (help.compare(usage.size(), 4, "    ") == 0) usage = help.substr(0, help.find('\n', usage.size()) + 1);
    Words listed{"--help"};
    for (std::size_t at = 0; (at = usage.find('-', at)) != std::string::npos;) {
      const std::size_t end = usage.find_first_of(" |]\n", at);
      if (at > 0 && std::string(" [|").find(usage[at - 1]) != std::string::npos) listed.insert(usage.substr(at, end - at));
      at = end;
    }
    EXPECT_EQ(ByHand("tavo " + command + " -").words, listed) << usage;
  }
  EXPECT_EQ(ByHand("tavo extract x --overwrite ''").words, (Words{"always", "ask", "never"}));
}

TEST_F(Completion, BashCompletesNamesOptionsAndValuesWhereTheToolTakesThem) {
  struct Case {
    const char* words;  // as bash would split the line, in bash's syntax
    Words offered;
    bool filenames;     // quoted by readline as file names
  } cases[] = {
      // File names as the line has them, quoted or not, each one word.
      {"tavo create x.tav My", {"My Document.txt"}, true},
      {R"(tavo create x.tav 'My\ D')", {"My Document.txt"}, true},
      {R"(tavo create x.tav "'My D")", {"My Document.txt"}, true},
      {R"(tavo create x.tav '"My D')", {"My Document.txt"}, true},
      {R"(tavo create x.tav "it\\'")", {"it's.txt"}, true},
      {R"(tavo create x.tav 'a\\')", {"a\\b.txt"}, true},
      {"tavo create x.tav ''", kFiles, true},
      {"tavo l ''", kFiles, true},
      {"tavo sfx arch.tav -o ''", kFiles, true},
      {"tavo sfx arch.tav --st ''", kFiles, true},
      // Directories for -d, also at the end of a bundle.
      {"tavo extract arch.tav -d di", {"dir one", "dirtwo"}, true},
      {R"(tavo extract arch.tav -qd 'dir\ ')", {"dir one"}, true},
      // The members of the archive given first, in any case, left out
      // where the command takes none.
      {"tavo cat arch.tav ''", kMembers, true},
      {"tavo cat arch.tav my", {"MYDOCU~1.TXT"}, true},
      {"tavo cat arch.tav caf", {"CAF\u00e9.TXT"}, true},
      {"tavo cat arch.tav qu", {"QU\"OTE.TXT"}, true},
      {"tavo cat arch.tav ..", {"..\\UP.TXT"}, true},
      {"tavo cat arch.tav -- -", {"-DASH.TXT"}, true},
      {"tavo cat arch.tav README.TXT ''", kMembers, true},
      {"tavo cat none.tav ''", {}, false},
      {"tavo x arch.tav ''", Both(kFiles, kMembers), true},
      {"tavo extract -qd 'dir one' arch.tav r", {"README.TXT"}, true},
      {"tavo extract -d out --overwrite never arch.tav r", {"README.TXT"}, true},
      {"tavo extract -d out -- arch.tav R", {"README.TXT"}, true},
      {"tavo extract arch.tav -o ''", Both(kFiles, kMembers), true},  // -o of extract takes no value
      {"tavo test arch.tav ''", kFiles, true},
      // Options, and the values of those that take one, also after = (a
      // word of its own to bash, or not).
      {"tavo t -", {"--json", "-q", "-v", "--help"}, false},
      {"tavo cat arch.tav -", {"--help", "--keep-damaged"}, false},
      {"tavo x arch.tav --o", {"--overwrite"}, false},
      {"tavo x arch.tav --over ''", {"always", "ask", "never"}, false},
      {"tavo extract arch.tav --overwrite = a", {"always", "ask"}, false},
      {"tavo extract arch.tav --overwrite=a", {"--overwrite=always", "--overwrite=ask"}, false},
      {"tavo create --method ''", kMethods, false},
      {"tavo create --method =", kMethods, false},
      {"tavo create --meth = 1", {"10", "11"}, false},
      {"tavo create --meth=1", {"--meth=10", "--meth=11"}, false},
      {"tavo create x.tav --lzw-bits 1", {"10", "11", "12", "13"}, false},
      {"tavo create x.tav --comment ''", {}, false},
      {"tavo create x.tav --comment hi ''", kFiles, true},
      // The methods are the ones the tool on the line says create takes,
      // or the known ones when it says none.
      {"../other/tavo create --method ''", {"auto", "2", "11"}, false},
      {"../mute/tavo create --method ''", kMethods, false},
      {"tavo help ''", {"list", "test", "extract", "cat", "convert", "sfx", "create"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words);
    const Offered offered = ByHand(c.words);
    EXPECT_EQ(offered.words, c.offered);
    EXPECT_EQ(offered.filenames, c.filenames);
  }
}

struct TerminalCase {
  const char* line;
  Words offered;
  bool filenames;
};

const TerminalCase kBashTerminalCases[] = {
    {R"(tavo create x.tav My\ D)", {"My Document.txt"}, true},
    {R"(tavo create x.tav "My D)", {"My Document.txt"}, true},
    {R"(tavo create x.tav 'My D)", {"My Document.txt"}, true},
    {R"(tavo create x.tav it\')", {"it's.txt"}, true},
    {R"(tavo create x.tav a\\)", {"a\\b.txt"}, true},
    {R"(tavo extract arch.tav -d dir\ )", {"dir one"}, true},
    {R"(tavo cat arch.tav 'a)", {"A$B.TXT"}, true},
    {R"(tavo cat arch.tav "qu)", {"QU\"OTE.TXT"}, true},
    {"tavo create --method=", kMethods, false},
    {"tavo x arch.tav --overwrite ", {"always", "ask", "never"}, false},
};

// Through readline, which hands the completion the word as typed and
// unquotes it for compgen: once alone, once after bash-completion, whose
// _filedir then lists the files.
class BashOnATerminal : public Completion, public ::testing::WithParamInterface<bool> {};

TEST_P(BashOnATerminal, QuotesAndUnquotesNamesAsReadlineDoes) {
  const bool withBashCompletion = GetParam();
  if (withBashCompletion && !fs::exists(kBashCompletion)) GTEST_SKIP() << "no bash-completion (" << kBashCompletion << ")";
  std::vector<std::string> command{"bash", TAVO_SOURCE_DIR "/tests/support/bash_complete.sh",
                                   TAVO_SOURCE_DIR "/completion/tavo.bash"};
  for (const TerminalCase& c : kBashTerminalCases) command.push_back(c.line);
  const ProcessResult r =
      OnTerminal({"BASH_COMPLETION=" + std::string(withBashCompletion ? kBashCompletion : "")}, command);
  ASSERT_EQ(r.exit, 0) << r.out << r.err;
  const auto blocks = Blocks(r.out);
  ASSERT_EQ(blocks.size(), std::size(kBashTerminalCases)) << r.out;
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    const TerminalCase& c = kBashTerminalCases[i];
    SCOPED_TRACE(c.line);
    Words offered;
    bool filenames = false;
    for (const std::string& line : blocks[i]) {
      if (line.rfind("options:", 0) == 0) {
        filenames = line.find(" -o filenames") != std::string::npos;
      } else {
        offered.insert(line);
      }
    }
    EXPECT_EQ(offered, c.offered);
    EXPECT_EQ(filenames, c.filenames);
  }
}

INSTANTIATE_TEST_SUITE_P(Alone, BashOnATerminal, ::testing::Values(false));
INSTANTIATE_TEST_SUITE_P(AfterBashCompletion, BashOnATerminal, ::testing::Values(true));

TEST_F(Completion, ZshCompletesNamesOptionsAndValuesWhereTheToolTakesThem) {
  if (std::system("command -v zsh >/dev/null 2>&1") != 0) GTEST_SKIP() << "no zsh";
  // The words as zsh would insert them: quoted for its line.
  const struct {
    const char* line;
    Words offered;
  } cases[] = {
      {"tavo ", {"list", "test", "extract", "cat", "convert", "sfx", "create", "help"}},
      {"tavo help ", {"list", "test", "extract", "cat", "convert", "sfx", "create"}},
      {"tavo create x.tav My", {"My\\ Document.txt"}},
      {"tavo create x.tav it", {"it\\'s.txt"}},
      {"tavo create x.tav ", {"My\\ Document.txt", "it\\'s.txt", "a\\\\b.txt", "dir\\ one", "dirtwo", "arch.tav"}},
      {"tavo extract arch.tav -d di", {"dir\\ one", "dirtwo"}},
      {"tavo cat arch.tav ",
       {"README.TXT", "A\\$B.TXT", "MYDOCU\\~1.TXT", "QU\\\"OTE.TXT", "..\\\\UP.TXT", "-DASH.TXT", "CAF\u00e9.TXT"}},
      {"tavo cat arch.tav my", {"MYDOCU\\~1.TXT"}},
      {"tavo x -qd dir\\ one arch.tav R", {"README.TXT"}},
      {"tavo x arch.tav --overwrite=", {"ask", "always", "never"}},
      {"tavo sfx arch.tav -", {"-o", "--stub", "--run", "--temp", "--dos", "--help", "-h"}},
      {"tavo create --method ", kMethods},
      {"tavo create --method=", kMethods},
      {"tavo create --lzw-bits ", {"9", "10", "11", "12", "13"}},
  };
  std::vector<std::string> command{"zsh", "-f", TAVO_SOURCE_DIR "/tests/support/zsh_complete.zsh",
                                   TAVO_SOURCE_DIR "/completion"};
  for (const auto& c : cases) command.push_back(c.line);
  const ProcessResult r = OnTerminal({}, command);
  ASSERT_EQ(r.exit, 0) << r.out << r.err;
  const auto blocks = Blocks(r.out);
  ASSERT_EQ(blocks.size(), std::size(cases)) << r.out;
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    SCOPED_TRACE(cases[i].line);
    EXPECT_EQ(Words(blocks[i].begin(), blocks[i].end()), cases[i].offered);
  }
}

}  // namespace
}  // namespace tavo::testing
