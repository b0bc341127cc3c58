// The host tool: lists, tests, extracts and prints archive members, makes
// plain archives and self-extractors. Archive work is done by the reader
// library, as the extractor's; each command lives in its own file, and
// this one reads the command line and picks the command from the table.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "command_line.h"
#include "help_text.h"
#include "method_words.h"
#include "option_parser.h"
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

const Command* const kCommands[] = {&kListCommand, &kTestCommand, &kExtractCommand, &kCatCommand,
#ifdef TAVO_CONVERT
                                    &kConvertCommand,
#endif
                                    &kSfxCommand,  &kCreateCommand};

// Short names for the commands used most.
const CommandAlias kAliases[] = {{"l", &kListCommand}, {"t", &kTestCommand}, {"x", &kExtractCommand}};

const Command* FindCommand(const std::string& name) { return tavo::tool::FindCommand(kCommands, kAliases, name); }

// "; did you mean list?" for a name that is no command, or "".
std::string NearestCommand(const std::string& name) {
  std::vector<std::string> names{"help"};
  for (const Command* c : kCommands) names.emplace_back(c->name);
  return DidYouMean(name, names);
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

void ShowHelp(const Command& command) { Out("usage: " + std::string(command.usage) + "\n\n" + command.help); }

// The general help, as the manual page gives it: what tavo is, its
// commands, how to ask about one, its inputs and outputs, its statuses.
void ShowAllHelp() {
  Out(AllUsages() + "\n" + help::kName + "\nCommands:\n" + CommandList() + "\n" + help::kCommandsIntro + "\n" +
      help::kDescription + "\n" + help::kExitStatus);
}

// What the word after `tavo` or `tavo help` asks for when it is an option:
// "--help" (for -h, --help or a beginning of it), "--version", or "".
std::string_view ToolOption(const std::string& word) {
  if (word == "-h") return "--help";
  static const char* const kNames[] = {"--help", "--version"};
  std::vector<std::string> candidates;
  const char* option = word.starts_with("--") ? MatchLongOption(word, kNames, candidates) : nullptr;
  return option != nullptr ? option : "";
}

int Run(int argc, char** argv) {
  if (argc < 2) return Usage("no command given");
  const std::string name = argv[1];
  const std::string_view option = ToolOption(name);
  // `tavo help help` and `tavo help --help` are the help command's help:
  // the whole text.
  const bool helpOnHelp =
      name == "help" && argc > 2 && (std::strcmp(argv[2], "help") == 0 || ToolOption(argv[2]) == "--help");
  if (option == "--help" || (name == "help" && argc == 2) || helpOnHelp) {
    ShowAllHelp();
    return kExitSuccess;
  }
  if (name == "help" && std::strcmp(argv[2], "methods") == 0) {
    Out(MethodsHelp());
    return kExitSuccess;
  }
  if (option == "--version") {
    Out(std::string("tavo ") + kVersion + "\n");
    return kExitSuccess;
  }
  if (name.size() > 1 && name[0] == '-')
    return Usage("unknown option " + name + DidYouMean(name.substr(0, name.find('=')), {"--help", "--version"}));
  if (name == "help") {
    const Command* command = FindCommand(argv[2]);
    if (command == nullptr) return Usage("no command named " + std::string(argv[2]) + NearestCommand(argv[2]));
    ShowHelp(*command);
    return kExitSuccess;
  }
  const Command* command = FindCommand(name);
  if (command == nullptr) return Usage("unknown command " + name + NearestCommand(name));
  const std::vector<std::string> arguments(argv + 2, argv + argc);
  ParsedArguments parsed = ParseArguments(*command, arguments);
  switch (parsed.outcome) {
    case ParsedArguments::Outcome::Help:
      ShowHelp(*command);
      return kExitSuccess;
    case ParsedArguments::Outcome::UsageError:
      return Usage(parsed.common, parsed.error);
    case ParsedArguments::Outcome::Run:
      break;
  }
  return command->run(parsed.common, parsed.args);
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
