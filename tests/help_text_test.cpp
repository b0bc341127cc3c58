// The help that tavo prints is made from its manual page at build time
// (cmake/man_to_help.cmake). Here: the generator on small pages, what it
// refuses, and the built tavo's help against the page as groff renders it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/process.h"

namespace tavo::testing {
namespace {

namespace fs = std::filesystem;

// `text` with every run of blanks and line breaks as one blank.
std::string Words(const std::string& text) {
  std::string words;
  for (const char c : text) {
    if (c == ' ' || c == '\n' || c == '\t') {
      if (!words.empty() && words.back() != ' ') words += ' ';
    } else {
      words += c;
    }
  }
  if (!words.empty() && words.back() == ' ') words.pop_back();
  return words;
}

// The blocks of `text` that blank lines part.
std::vector<std::string> Blocks(const std::string& text) {
  std::vector<std::string> blocks;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find("\n\n", at);
    if (end == std::string::npos) end = text.size();
    blocks.push_back(text.substr(at, end - at));
    at = end + 2;
  }
  return blocks;
}

// The string constants of a generated header, by name, their C literals
// read back into text.
std::map<std::string, std::string> Constants(const std::string& header) {
  std::map<std::string, std::string> constants;
  const std::string head = "inline constexpr char ";
  for (std::size_t at = 0; (at = header.find(head, at)) != std::string::npos;) {
    at += head.size();
    const std::string name = header.substr(at, header.find('[', at) - at);
    const std::size_t end = header.find(";\n", at);
    std::string text;
    for (std::size_t q = header.find('"', at); q < end; q = header.find('"', q + 1)) {
      for (++q; header[q] != '"'; ++q) {
        if (header[q] != '\\') {
          text += header[q];
          continue;
        }
        const char e = header[++q];
        text += e == 'n' ? '\n' : e;
      }
    }
    constants[name] = text;
    at = end;
  }
  return constants;
}

struct Generated {
  int exit = -1;
  std::string messages;
  std::map<std::string, std::string> constants;
};

// Runs the generator on `page`.
Generated Generate(const fs::path& dir, const std::string& page) {
  WriteFile(dir / "page.1", ToBytes(page));
  fs::remove(dir / "help.h");
  const ProcessResult r = RunProcess(TAVO_CMAKE_COMMAND, {"-DMAN=page.1", "-DOUT=help.h", "-P",
                                                          TAVO_SOURCE_DIR "/cmake/man_to_help.cmake"},
                                     dir, "", true);
  Generated g{r.exit, r.out, {}};
  if (r.exit == 0) g.constants = Constants(ReadText(dir / "help.h"));
  return g;
}

// A page with what every page needs around `commands`, the COMMANDS
// section's text (its command sections included).
std::string Page(const std::string& commands) {
  return ".TH T 1\n"
         ".SH NAME\n"
         "tavo \\- a tool\n"
         ".SH DESCRIPTION\n"
         "Described.\n"
         ".SH COMMANDS\n" +
         commands +
         ".SH \"EXIT STATUS\"\n"
         "Statuses.\n";
}

const std::string kOneCommand = ".SS list\n.B tavo list\n.IR FILE ...\n.PP\nLists.\n";

TEST(HelpText, TheGeneratorLaysOutThePage) {
  ScratchDirectory scratch("tavo-help-test");
  const std::string page =
      ".TH T 1\n"
      ".\\\" a comment line, and text before the first section: neither is help\n"
      "Not help.\n"
      ".SH NAME\n"
      "tavo \\- a tool\n"
      ".SH DESCRIPTION\n"
      "First \\fBbold\\fR and \\fIitalic\\fP words, a \\(lqquote\\(rq, \\(aqa\\(aq, \\(gab\\(ga,\n"
      "a backslash \\e and \\-\\-dashes\\&. \\\" a comment to the end of the line\n"
      ".B tavo\n"
      ".BR run (1),\n"
      ".RI [ A ]...\n"
      "and a line long enough to be wrapped at the seventy-ninth column of the terminal.\n"
      ".PP\n"
      "A second paragraph.\n"
      ".SH COMMANDS\n"
      "Commands' intro.\n"
      ".SS list\n"
      ".B tavo list\n"
      ".RB [ \"\\-d\\ \\fIDIR\\fP\" ]\n"
      ".RB [ \\-o | \\-n | \\-\\-mode\\ ask | always ]\n"
      ".RB [ \\-\\-json ]\n"
      ".RB [ \\-\\-verbose ]\n"
      ".RB [ \\-\\-quiet ]\n"
      ".RB [ \\-\\-more\\-options ]\n"
      ".IR FILE ...\n"
      ".PP\n"
      "Lists each member of each archive with its name, method, sizes, date and time.\n"
      ".TP\n"
      ".BI \\-d \" DIR\"\n"
      "Where.\n"
      ".TP\n"
      ".BR \\-o \", \" \"\\-\\-mode always\"\n"
      "Replace; this text goes on past the end of its line, and on and on, and on.\n"
      ".TP\n"
      ".B \\-\\-a\\-tag\\-much\\-too\\-long\\-for\\-the\\-table\n"
      "Under its tag.\n"
      ".PP\n"
      "After the table.\n"
      ".nf\n"
      "tavo list   a.tav\n"
      "\n"
      "tavo list b.tav\n"
      ".fi\n"
      ".SS cat\n"
      ".B tavo cat\n"
      ".I FILE\n"
      ".br\n"
      ".I MORE\n"
      ".PP\n"
      "Writes.\n"
      ".SH OTHER\n"
      "\\(co is not help, so it may be anything groff reads.\n"
      ".SH \"EXIT STATUS\"\n"
      "Statuses:\n"
      ".TP\n"
      ".B 0\n"
      "fine\n"
      ".TP\n"
      ".B 64\n"
      "usage\n";
  const Generated g = Generate(scratch.path(), page);
  ASSERT_EQ(g.exit, 0) << g.messages;
  const std::map<std::string, std::string> expected = {
      {"kName", "tavo - a tool\n"},
      {"kDescription",
       "First bold and italic words, a \"quote\", 'a', `b`, a backslash \\ and --dashes.\n"
       "tavo run(1), [A]... and a line long enough to be wrapped at the seventy-ninth\n"
       "column of the terminal.\n"
       "\n"
       "A second paragraph.\n"},
      {"kCommandsIntro", "Commands' intro.\n"},
      {"kExitStatus",
       "Statuses:\n"
       "\n"
       "  0   fine\n"
       "  64  usage\n"},
      // No newline at the end of a summary or a usage; a usage goes on
      // under its first operand, and never breaks where \  holds words.
      // A summary is wrapped to go on at column 12 of the list of commands.
      {"kListSummary", "Lists each member of each archive with its name, method, sizes, date\nand time."},
      {"kListUsage",
       "tavo list [-d DIR] [-o|-n|--mode ask|always] [--json] [--verbose]\n"
       "                 [--quiet] [--more-options] FILE..."},
      {"kListHelp",
       "Lists each member of each archive with its name, method, sizes, date and time.\n"
       "\n"
       "  -d DIR             Where.\n"
       "  -o, --mode always  Replace; this text goes on past the end of its line, and\n"
       "                     on and on, and on.\n"
       "  --a-tag-much-too-long-for-the-table\n"
       "                     Under its tag.\n"
       "\n"
       "After the table.\n"
       "\n"
       "  tavo list   a.tav\n"
       "\n"
       "  tavo list b.tav\n"},
      {"kCatSummary", "Writes."},
      {"kCatUsage", "tavo cat FILE\n                MORE"},
      {"kCatHelp", "Writes.\n"},
  };
  EXPECT_EQ(g.constants, expected);
}

TEST(HelpText, TheGeneratorRefusesWhatItCannotShow) {
  ScratchDirectory scratch("tavo-help-refusal-test");
  struct Case {
    const char* what;
    std::string page;
    std::string message;
  };
  const std::string longWord(80, 'x');
  const Case cases[] = {
      {"a request it does not know", Page(kOneCommand + ".RS\nIndented.\n"), "page.1:12: the help cannot show the request .RS"},
      {"an escape it does not know", Page(kOneCommand + "\\(co 2026\n"), "page.1:12: the help cannot show the escape \\(co"},
      {"a word wider than the help", Page(kOneCommand + ".PP\n" + longWord + "\n"), "does not fit in 79 columns"},
      {"a word wider than a summary", Page(".SS list\n.B tavo list\n.PP\n" + std::string(69, 's') + "\n"),
       "does not fit in 68 columns"},
      {"a line of an example wider than the help", Page(kOneCommand + ".nf\n" + std::string(78, 'y') + "\n.fi\n"),
       "does not fit in 79 columns"},
      {"a byte that is not ASCII", Page(kOneCommand + "caf\xc3\xa9\n"), "only printable ASCII"},
      {"a blank line", Page(kOneCommand + "\nMore.\n"), "page.1:12: a blank line"},
      {"a line that starts with a quote", Page(kOneCommand + "'tis\n"), "page.1:12: a line that starts with '"},
      {"no EXIT STATUS", ".SH NAME\nt\n.SH DESCRIPTION\nd\n.SH COMMANDS\n" + kOneCommand, "no section EXIT STATUS"},
      {"no command", Page("Intro.\n"), "no command's section"},
      {"a command without a summary", Page(".SS list\n.B tavo list\n"), "then .PP and its summary"},
      {"a usage of another command", Page(".SS list\n.B tavo cat\n.PP\nLists.\n"), "the usage starts \"tavo list \""},
      {"a command named otherwise", Page(".SS \"list all\"\n.B tavo list\n.PP\nLists.\n"),
       "a command's section is named as the command"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Generated g = Generate(scratch.path(), c.page);
    EXPECT_NE(g.exit, 0);
    EXPECT_NE(Words(g.messages).find(Words(c.message)), std::string::npos) << g.messages;
    EXPECT_FALSE(fs::exists(scratch.path() / "help.h"));
  }
}

TEST(HelpText, TavoSaysWhatItsManualPageSays) {
  ScratchDirectory scratch("tavo-help-page-test");
  const fs::path dir = scratch.path();
  if (std::system("command -v groff >/dev/null 2>&1") != 0) GTEST_SKIP() << "no groff";
  // Nothing in the page that groff warns about, rendering it as man does.
  const std::string source = "'" TAVO_SOURCE_DIR "/docs/tavo.1'";
  ASSERT_EQ(std::system(("groff -man -Tutf8 -ww -z " + source + " 2>'" + (dir / "warnings").string() + "'").c_str()), 0);
  EXPECT_EQ(ReadText(dir / "warnings"), "");
  // The page in plain ASCII, with lines so long that no paragraph is broken
  // or hyphenated.
  ASSERT_EQ(std::system(("groff -man -Tascii -P-cbou -rLL=5000n " + source + " >'" + (dir / "page").string() +
                         "' 2>/dev/null")
                            .c_str()),
            0);
  const std::string page = Words(ReadText(dir / "page"));

  const std::vector<std::string> commands = {"list", "test", "extract", "cat", "convert", "sfx", "create"};
  const std::string all = RunProcess(TAVO_TOOL_PATH, {"--help"}, dir).out;
  // The general help past the list of commands: the page's words, block by
  // block; every status the page gives among them.
  const std::size_t intro = all.find("\ntavo help COMMAND");
  ASSERT_NE(intro, std::string::npos) << all;
  for (const std::string& block : Blocks(all.substr(intro + 1)))
    EXPECT_NE(page.find(Words(block)), std::string::npos) << block;
  EXPECT_NE(Words(all).find("not as long as its size said"), std::string::npos);
  for (const char* status : {"\n  0 ", "\n  1 ", "\n  2 ", "\n  3 ", "\n  4 ", "\n  5 ", "\n  7 ", "\n  64 "})
    EXPECT_NE(all.find(status), std::string::npos) << status;

  for (const std::string& command : commands) {
    SCOPED_TRACE(command);
    const ProcessResult help = RunProcess(TAVO_TOOL_PATH, {"help", command}, dir);
    ASSERT_EQ(help.exit, 0);
    ASSERT_EQ(help.out.rfind("usage: ", 0), 0u) << help.out;
    // A command's section of the page, usage and all, in one piece.
    EXPECT_NE(page.find(Words(help.out.substr(7))), std::string::npos) << help.out;
    // Its summary in the list of commands.
    const std::string summary = help.out.substr(help.out.find("\n\n") + 2);
    EXPECT_NE(Words(all).find(command + " " + Words(summary.substr(0, summary.find("\n\n")))), std::string::npos);
  }

  // Plain text that fits a terminal: no line of 80 columns or more, no
  // byte but printable ASCII, nothing left of the page's escapes.
  for (const std::string& args : {std::string("--help"), std::string("help list"), std::string("help test"),
                                  std::string("help extract"), std::string("help cat"), std::string("help sfx"),
                                  std::string("help create")}) {
    std::vector<std::string> argv;
    for (std::size_t at = 0; at <= args.size();) {
      const std::size_t end = std::min(args.find(' ', at), args.size());
      argv.push_back(args.substr(at, end - at));
      at = end + 1;
    }
    const std::string text = RunProcess(TAVO_TOOL_PATH, argv, dir).out;
    for (std::size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
      const std::string line = text.substr(at, end - at);
      EXPECT_LT(line.size(), 80u) << args << ": " << line;
      for (const char c : line) EXPECT_TRUE(c >= ' ' && c <= '~') << args << ": " << line;
      for (const char* escape : {"\\f", "\\(", "\\-", "\\&", "\\e", "\\\""})
        EXPECT_EQ(line.find(escape), std::string::npos) << args << ": " << line;
    }
  }
}

}  // namespace
}  // namespace tavo::testing
