// The extractor's entry on a POSIX system: lays out the command tail and the
// environment block as DOS hands them to a program, passes the arguments as
// words, then runs the archive.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "driver/start_up.h"
#include "expand/block_pump.h"
#include "archive/stub_block.h"
#include "entry.h"
#include "platform/dos.h"
#include "platform/posix_dos.h"

namespace {

// One variable before the path, as a DOS environment always has, then the
// empty string, the count of strings that follow (1) and the own path.
constexpr char kEnvironmentVariable[] = "PATH=C:\\";
constexpr std::size_t kPathRoom = 4096;
std::uint8_t environmentBlock[sizeof kEnvironmentVariable + 3 + kPathRoom];

std::uint8_t commandTail[tavo::kCommandTailMax];

// Whether the program was made to run a command after extraction: its own
// words then end at `--`, and those after it are the command's.
bool RunsACommand();

bool EndsOwnWords(const char* word) { return RunsACommand() && std::strcmp(word, "--") == 0; }

// Joins the arguments by single blanks and ends them with CR. False when the
// result does not fit. The command's words are not the program's own: they
// count for nothing here.
bool BuildCommandTail(int argc, char** argv) {
  std::size_t used = 0;
  for (int i = 1; i < argc && !EndsOwnWords(argv[i]); ++i) {
    if (i > 1) {
      if (used + 1 >= tavo::kCommandTailMax) return false;
      commandTail[used++] = ' ';
    }
    for (const char* c = argv[i]; *c != '\0'; ++c) {
      if (used + 1 >= tavo::kCommandTailMax) return false;
      commandTail[used++] = static_cast<std::uint8_t>(*c);
    }
  }
  commandTail[used] = '\r';
  return true;
}

void BuildEnvironment(const char* argv0) {
  std::uint8_t* at = environmentBlock;
  std::memcpy(at, kEnvironmentVariable, sizeof kEnvironmentVariable);
  at += sizeof kEnvironmentVariable;
  *at++ = '\0';  // the empty string that ends the variables
  *at++ = 1;     // the 16-bit count, little-endian
  *at++ = 0;
  char* path = reinterpret_cast<char*>(at);
  if (tavo::OwnFileToRead(argv0, std::span<char>(path, kPathRoom)) == 0) path[0] = '\0';
}

bool AsksForHelp(int argc, char** argv) {
  for (int i = 1; i < argc && !EndsOwnWords(argv[i]); ++i)
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) return true;
  return false;
}

// The usage text; `@` stands for the program's name.
constexpr const char* kUsage[] = {
    "Usage: @ [DEST] [/W]",
    "Expands the files packed inside this program into DEST, an existing",
    "directory (the current directory by default), checking each file's CRC.",
    "  DEST  a relative or absolute directory; one argument, blanks and all",
    "  /W    replace existing files without asking",
    "  /N    extract only: run no command (for one made to run a command)",
    "Without /W, an existing file raises \"NAME exists.  Overwrite it? [Y/N]:\".",
    "One key answers. From a script each byte of standard input is a key",
    "(printf y | @), and the end of the input answers N.",
    "Exit status: 0 no failure; 1 damaged data, or a file not extracted;",
    "2 not enough memory; 7 a file could not be read or written.",
};

}  // namespace

// The image's stub block: found in the file by its tag, so the build can
// stamp the archive start into it.
[[gnu::used]] constinit tavo::StubBlock tavoStub =
    tavo::entry::MakeStub(tavo::stub_option::kDirectories | tavo::stub_option::kModes | tavo::stub_option::kRun |
                          tavo::stub_option::kTemporary);

namespace {

bool RunsACommand() {
  return (tavoStub.options & tavoStub.understood & tavo::stub_option::kRun) != 0 && tavoStub.commandLength != 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Before anything is opened: a closed console descriptor must not be
  // taken over by a file, least of all the program's own.
  tavo::OpenMissingStandardDescriptors();
  static tavo::ExpansionArena arena;
  static tavo::PosixDos dos(0, 1, arena.bytes, arena.lent);
  if (AsksForHelp(argc, argv)) {
    // The name as typed, when it is plain ASCII that the console shows as is.
    const char* name = argv[0] != nullptr && argv[0][0] != '\0' ? argv[0] : "app";
    for (const char* c = name; *c != '\0'; ++c)
      if (*c < 0x21 || *c > 0x7E) name = "app";
    tavo::entry::PrintUsage(dos, kUsage, name);
    dos.Flush();
    return 0;
  }
  if (!BuildCommandTail(argc, argv)) {
    tavo::entry::PrintLine(dos, "Command line too long.");
    dos.Flush();
    return 1;
  }
  BuildEnvironment(argc > 0 ? argv[0] : nullptr);
  tavo::InstallSignalHandlers(tavo::BrokenPipe::Ignored);

  tavo::ProgramStart start{commandTail, environmentBlock};
  start.words = argv + 1;
  start.wordCount = argc > 0 ? argc - 1 : 0;
  const std::uint8_t status = tavo::StartUp(dos, start, tavoStub);
  dos.Flush();
  return status;
}
