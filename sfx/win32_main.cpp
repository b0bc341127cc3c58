// The extractor's entry on Windows: lays out the command tail and the
// environment block as DOS hands them to a program, passes the arguments as
// words, then runs the archive.
#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <span>

#include "driver/start_up.h"
#include "expand/block_pump.h"
#include "archive/pe_image.h"
#include "archive/stub_block.h"
#include "entry.h"
#include "platform/dos.h"
#include "platform/win32_dos.h"

// Arguments are taken as the system's command-line rules give them, never
// expanded as wildcards.
extern "C" {
int _dowildcard = 0;
}

namespace {

// One variable before the path, as a DOS environment always has, then the
// empty string, the count of strings that follow (1) and the own path, in
// UTF-8: up to 32767 units of UTF-16, three bytes each at most.
constexpr char kEnvironmentVariable[] = "PATH=C:\\";
constexpr std::size_t kPathRoom = 32768 * 3;
std::uint8_t environmentBlock[sizeof kEnvironmentVariable + 3 + kPathRoom];

std::uint8_t commandTail[tavo::kCommandTailMax];

// The arguments as words, in UTF-8: each one NUL-terminated in `wordText`.
// They fit wherever the tail does, a word's NUL in the room of its blank.
char wordText[tavo::kCommandTailMax + 1];
const char* words[tavo::kCommandTailMax];
int wordCount = 0;

// Joins the arguments, in UTF-8, by single blanks and ends them with CR,
// and keeps each as a word. False when the result does not fit.
bool BuildCommandTail(int argc, wchar_t** argv) {
  std::size_t used = 0;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) {
      if (used + 1 >= tavo::kCommandTailMax) return false;
      commandTail[used++] = ' ';
    }
    // With its NUL, which the blank or the CR that follows replaces.
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, wordText + used,
                                        static_cast<int>(tavo::kCommandTailMax - used), nullptr, nullptr);
    if (n <= 0) return false;
    std::memcpy(commandTail + used, wordText + used, static_cast<std::size_t>(n) - 1);
    words[wordCount++] = wordText + used;
    used += static_cast<std::size_t>(n) - 1;
  }
  commandTail[used] = '\r';
  return true;
}

// Gives the own path it holds.
const char* BuildEnvironment() {
  std::uint8_t* at = environmentBlock;
  std::memcpy(at, kEnvironmentVariable, sizeof kEnvironmentVariable);
  at += sizeof kEnvironmentVariable;
  *at++ = '\0';  // the empty string that ends the variables
  *at++ = 1;     // the 16-bit count, little-endian
  *at++ = 0;
  char* path = reinterpret_cast<char*>(at);
  if (tavo::OwnExecutablePath(std::span<char>(path, kPathRoom)) == 0) path[0] = '\0';
  return path;
}

// A self-extractor signed after its archive was appended carries its
// signature behind the archive: the archive's data end where it begins.
// A file that cannot be opened is left for the run to report.
void EndAtSignature(tavo::Win32Dos& dos, const char* ownPath, std::uint32_t archiveStart) {
  const tavo::HandleResult own = dos.Open(ownPath);
  if (own.handle == tavo::kNoHandle) return;
  const std::uint32_t end = tavo::ArchiveDataEnd(dos, own.handle, archiveStart);
  dos.Close(own.handle);
  dos.EndReadsAt(end);
}

// --help and -h as elsewhere, and /? as Windows programs take it.
bool AsksForHelp(int argc, wchar_t** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::wcscmp(argv[i], L"--help") == 0 || std::wcscmp(argv[i], L"-h") == 0 || std::wcscmp(argv[i], L"/?") == 0) {
      return true;
    }
  }
  return false;
}

// The usage text; `@` stands for the program's name.
constexpr const char* kUsage[] = {
    "Usage: @ [DEST] [/W]",
    "Expands the files packed inside this program into DEST, an existing",
    "directory (the current directory by default), checking each file's CRC.",
    "  DEST  a relative or absolute directory (C:\\DIR, \\\\SERVER\\SHARE\\DIR);",
    "        one argument: quote it when it holds blanks",
    "  /W    replace existing files without asking",
    "Without /W, an existing file raises \"NAME exists.  Overwrite it? [Y/N]:\".",
    "One key answers. From a script each byte of standard input is a key",
    "(echo y| @), and the end of the input answers N.",
    "Exit status: 0 no failure; 1 damaged data, or a file not extracted;",
    "2 not enough memory; 7 a file could not be read or written.",
};

// The program's file name without its directory, when it is plain ASCII
// that the console shows as is.
void PrintUsage(tavo::Win32Dos& dos, const wchar_t* argv0) {
  const wchar_t* name = argv0 != nullptr ? argv0 : L"";
  for (const wchar_t* c = name; *c != L'\0'; ++c) {
    if (*c == L'\\' || *c == L'/' || *c == L':') name = c + 1;
  }
  for (const wchar_t* c = name; *c != L'\0'; ++c) {
    if (*c < 0x21 || *c > 0x7E) name = L"";
  }
  if (*name == L'\0') name = L"app.exe";
  // Plain ASCII by now: one byte a character.
  char ascii[MAX_PATH + 1];
  std::size_t length = 0;
  for (const wchar_t* c = name; *c != L'\0' && length < MAX_PATH; ++c) ascii[length++] = static_cast<char>(*c);
  ascii[length] = '\0';
  tavo::entry::PrintUsage(dos, kUsage, ascii);
}

}  // namespace

// The stub block: found in the file by its tag, so the build can stamp the
// archive start into it; in a section of its own, which the layout puts
// plain in the file (sfx/runtime/win32_stub.ld).
// Windows has no permission bits to give, and runs no command yet: a
// self-extractor made with one refuses this extractor.
[[gnu::used, gnu::section(".tavo.stub")]] constinit tavo::StubBlock tavoStub =
    tavo::entry::MakeStub(tavo::stub_option::kDirectories | tavo::stub_option::kModes);

int wmain(int argc, wchar_t** argv) {
  // A drive without a medium is an error to report, not a dialog box.
  ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  // A missing standard handle is null: no keys (the answer is N), or text
  // that goes nowhere. Files the program opens never take their place.
  static tavo::ExpansionArena arena;
  tavo::Win32Dos dos(::GetStdHandle(STD_INPUT_HANDLE), ::GetStdHandle(STD_OUTPUT_HANDLE), arena.bytes, arena.lent);
  if (AsksForHelp(argc, argv)) {
    PrintUsage(dos, argc > 0 ? argv[0] : nullptr);
    dos.Flush();
    return 0;
  }
  if (!BuildCommandTail(argc, argv)) {
    tavo::entry::PrintLine(dos, "Command line too long.");
    dos.Flush();
    return 1;
  }
  EndAtSignature(dos, BuildEnvironment(), tavoStub.archiveStart);
  tavo::InstallCtrlHandler();

  tavo::ProgramStart start{commandTail, environmentBlock};
  start.words = words;
  start.wordCount = wordCount;
  const std::uint8_t status = tavo::StartUp(dos, start, tavoStub);
  // Started from Explorer, the console goes with the program: what it
  // showed stays until it has been read.
  if (dos.AloneOnConsole()) {
    tavo::entry::PrintLine(dos, "Press any key to close.");
    dos.WaitForKey();
  }
  dos.Flush();
  return status;
}
