// The host tool: lists, tests, extracts and prints archive members, makes
// plain archives and self-extractors. Archive work is done by the
// extractor core through ToolDos; each command lives in its own file, and
// this one reads the command line and picks the command from the table.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "command_line.h"
#include "method_words.h"
#include "tool_text.h"
#ifdef _WIN32
#include "win32/tool_host.h"
#else
#include <fcntl.h>
#include <unistd.h>

#include "platform/posix_dos.h"
#endif

namespace tavo::tool {
namespace {

constexpr char kVersion[] = TAVO_VERSION;

constexpr char kHelpHead[] =
    "tavo: lists, tests and extracts archives and self-extractors, and makes them.\n"
    "\n"
    "Commands:\n";

constexpr char kHelp[] =
    "`tavo help COMMAND` tells more about each; `tavo help methods` lists the\n"
    "storage methods.\n"
    "\n"
    "FILE may be a plain archive, a self-extractor made by tavo sfx, an MS-DOS\n"
    "self-extractor (the archive behind the image its MZ header declares), or any\n"
    "file with an archive inside, which is then found by scanning (with a note on\n"
    "standard error). `-` is standard input; pipes are read whole (up to 4 GiB).\n"
    "An output of `-` is standard output, which must not be a terminal.\n"
    "Messages go to standard error. On a terminal, test, extract and create show\n"
    "progress. --json (list, test, extract) prints one JSON document on standard\n"
    "output; docs/json.md, installed beside the README, describes its fields.\n"
    "\n"
    "Exit status (the highest that applies):\n"
    "  0   success\n"
    "  1   damaged data (CRC mismatch, missing data, code width beyond the limit),\n"
    "      or a member refused because its name would leave DIR\n"
    "  2   not enough memory\n"
    "  3   a member skipped: its storage method is not supported; for create, a\n"
    "      FILE that cannot be stored (missing, a directory, unreadable, too large,\n"
    "      a name refused by --strict-names, or the ARCHIVE itself)\n"
    "  4   a named member is not in the archive\n"
    "  5   no archive found in FILE (for sfx: ARCHIVE is not a plain archive, or the\n"
    "      extractor is not a stamped tavo-sfx)\n"
    "  7   a file operation failed (open, read, write, create)\n"
    "  64  usage error\n";

const Command* const kCommands[] = {&kListCommand,    &kTestCommand, &kExtractCommand,
                                    &kCatCommand,     &kSfxCommand,  &kCreateCommand};

const Command* FindCommand(const std::string& name) {
  for (const Command* c : kCommands)
    if (name == c->name) return c;
  return nullptr;
}

// The option `a` as the command knows it, or nullptr. A long option with a
// value may also be given as --NAME=VALUE.
const OptionSpec* FindOption(const Command& command, const std::string& a) {
  for (const OptionSpec& o : command.options) {
    if (a == o.name) return &o;
    if (o.takesValue && o.name[1] == '-' && a.rfind(std::string(o.name) + "=", 0) == 0) return &o;
  }
  return nullptr;
}

// Every command's usage, then the ways to ask for help.
std::string AllUsages() {
  std::string text;
  for (const Command* c : kCommands) text += (text.empty() ? "usage: " : "       ") + std::string(c->usage) + "\n";
  return text + "       tavo help [COMMAND|methods] | --help | --version | COMMAND --help\n";
}

// One line or two for each command, from the table.
std::string CommandList() {
  std::string text;
  for (const Command* c : kCommands) {
    std::string line = "  " + std::string(c->name);
    line.resize(11, ' ');
    for (const char* p = c->summary; *p != '\0'; ++p) line += *p == '\n' ? std::string("\n           ") : std::string(1, *p);
    text += line + "\n";
  }
  return text;
}

void ShowHelp(const Command& command) { Out("usage: " + std::string(command.usage) + "\n" + command.help); }

int Run(int argc, char** argv) {
  if (argc < 2) return Usage("no command given");
  const std::string name = argv[1];
  // `tavo help help` and `tavo help --help` are the help command's help:
  // the whole text.
  const bool helpOnHelp = name == "help" && argc > 2 &&
                          (std::strcmp(argv[2], "help") == 0 || std::strcmp(argv[2], "--help") == 0 ||
                           std::strcmp(argv[2], "-h") == 0);
  if (name == "--help" || name == "-h" || (name == "help" && argc == 2) || helpOnHelp) {
    Out(AllUsages());
    Out("\n");
    Out(kHelpHead);
    Out(CommandList());
    Out(kHelp);
    return kExitSuccess;
  }
  if (name == "help" && std::strcmp(argv[2], "methods") == 0) {
    Out(MethodsHelp());
    return kExitSuccess;
  }
  if (name == "help") {
    const Command* command = FindCommand(argv[2]);
    if (command == nullptr) return Usage("no command named " + std::string(argv[2]));
    ShowHelp(*command);
    return kExitSuccess;
  }
  if (name == "--version") {
    Out(std::string("tavo ") + kVersion + "\n");
    return kExitSuccess;
  }
  const Command* command = FindCommand(name);
  if (command == nullptr) return Usage("unknown command " + name);
  Common common;
  common.command = command;
  Args args;
  bool optionsEnded = false;
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    if (!optionsEnded && a == "--") {
      optionsEnded = true;
      continue;
    }
    if (optionsEnded || a.size() < 2 || a[0] != '-') {
      args.operands.push_back(a);
      continue;
    }
    if (a == "--help" || a == "-h") {
      ShowHelp(*command);
      return kExitSuccess;
    }
    const OptionSpec* option = FindOption(*command, a);
    if (option == nullptr) return Usage(common, "unknown option " + a + " for " + name);
    if (a == "--json") {
      common.json = true;
    } else if (a == "-q") {
      common.quiet = true;
    } else if (a == "-v") {
      common.verbose = true;
    } else if (!option->takesValue) {
      args.options.emplace_back(a, "");
    } else if (a != option->name) {
      args.options.emplace_back(option->name, a.substr(std::string(option->name).size() + 1));  // --NAME=VALUE
    } else if (i + 1 < argc) {
      // A value is taken as it is, even when it begins with a dash.
      args.options.emplace_back(a, argv[++i]);
    } else {
      return Usage(common, a + " needs a value");
    }
  }
  return command->run(common, args);
}

// What is still in the buffer of standard output goes out at the end; a
// failure then loses output as surely as one during the run.
int FlushStandardOutput(int status) {
  if (std::fflush(stdout) == 0) return status;
  PutText(stderr, std::string("tavo: cannot write to standard output: ") + std::strerror(errno) + "\n");
  return Worst(status, kExitFileError);
}

#ifndef _WIN32
// A standard output that was closed is held by /dev/null opened for
// reading: no file the tool opens can take descriptor 1, and what is
// written there fails as on the closed descriptor (status 7) instead of
// vanishing with a success.
void HoldClosedStandardOutput() {
  if (::fcntl(STDOUT_FILENO, F_GETFD) != -1 || errno != EBADF) return;
  const int held = ::open("/dev/null", O_RDONLY);
  if (held >= 0 && held != STDOUT_FILENO) {
    ::dup2(held, STDOUT_FILENO);
    ::close(held);
  }
}

// A standard stream that another program left non-blocking (a terminal or
// pipe shared with it) is made blocking again: the tool's text is written
// through stdio, which would drop what a full pipe or a slow terminal
// cannot take at once, and an archive read from a pipe (-) that has no
// bytes yet would be taken for a read error.
void BlockOnStandardStreams() {
  for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags != -1 && (flags & O_NONBLOCK) != 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  }
}
#endif

}  // namespace
}  // namespace tavo::tool

namespace {

int Main(int argc, char** argv) {
  // Before anything is opened: a closed standard descriptor must not be
  // taken by an archive or an output file.
#ifndef _WIN32
  tavo::tool::HoldClosedStandardOutput();
  // A write past the file-size limit fails as on a full disk, wherever it
  // happens (the copy kept of a piped archive, standard output), instead of
  // ending the process with a core.
  std::signal(SIGXFSZ, SIG_IGN);
#endif
  tavo::OpenMissingStandardDescriptors();
#ifndef _WIN32
  tavo::tool::BlockOnStandardStreams();
#endif
  int status;
  try {
    status = tavo::tool::Run(argc, argv);
  } catch (const std::bad_alloc&) {
    // Caught here, the way out runs the destructors: an output file being
    // written is removed.
    tavo::tool::PutText(stderr, "tavo: not enough memory\n");
    status = tavo::tool::kExitMemory;
  }
  return tavo::tool::FlushStandardOutput(status);
}

}  // namespace

#ifdef _WIN32
// The command line comes wide, as Windows keeps it (-municode), so that any
// name works, and the tool takes it in UTF-8 as everything else.
int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> arguments = tavo::Utf8Arguments(argc, argv);
  std::vector<char*> pointers;
  for (std::string& a : arguments) pointers.push_back(a.data());
  pointers.push_back(nullptr);
  return Main(argc, pointers.data());
}
#else
int main(int argc, char** argv) { return Main(argc, argv); }
#endif
