// The extractor's entry on Windows: lays out the command tail and the
// environment block as DOS hands them to a program, then runs the archive.
#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <span>

#include "driver/start_up.h"
#include "driver/stub_block.h"
#include "platform/dos.h"
#include "platform/win32_dos.h"

// Arguments are taken as the system's command-line rules give them, never
// expanded as wildcards.
extern "C" {
int _dowildcard = 0;
}

namespace {

constexpr tavo::StubBlock MakeStub() {
  tavo::StubBlock stub{};
  for (std::size_t i = 0; i < sizeof stub.tag; ++i) stub.tag[i] = tavo::kStubTag[i];
  stub.environment = nullptr;
  stub.archiveStart = 0;  // stamped into the file after linking
  constexpr char kFallbackName[] = "TAVO-201.EXE";
  static_assert(sizeof kFallbackName == sizeof stub.fallbackName);
  for (std::size_t i = 0; i < sizeof kFallbackName; ++i) stub.fallbackName[i] = kFallbackName[i];
  return stub;
}

// One variable before the path, as a DOS environment always has, then the
// empty string, the count of strings that follow (1) and the own path, in
// UTF-8: up to 32767 units of UTF-16, three bytes each at most.
constexpr char kEnvironmentVariable[] = "PATH=C:\\";
constexpr std::size_t kPathRoom = 32768 * 3;
std::uint8_t environmentBlock[sizeof kEnvironmentVariable + 3 + kPathRoom];

std::uint8_t commandTail[tavo::kCommandTailMax];

// Joins the arguments, in UTF-8, by single blanks and ends them with CR.
// False when the result does not fit.
bool BuildCommandTail(int argc, wchar_t** argv) {
  std::size_t used = 0;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) {
      if (used + 1 >= tavo::kCommandTailMax) return false;
      commandTail[used++] = ' ';
    }
    const std::size_t units = std::wcslen(argv[i]);
    if (units == 0) continue;
    if (units >= tavo::kCommandTailMax) return false;
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, argv[i], static_cast<int>(units),
                                        reinterpret_cast<char*>(commandTail + used),
                                        static_cast<int>(tavo::kCommandTailMax - 1 - used), nullptr, nullptr);
    if (n <= 0) return false;
    used += static_cast<std::size_t>(n);
  }
  commandTail[used] = '\r';
  return true;
}

void BuildEnvironment() {
  std::uint8_t* at = environmentBlock;
  std::memcpy(at, kEnvironmentVariable, sizeof kEnvironmentVariable);
  at += sizeof kEnvironmentVariable;
  *at++ = '\0';  // the empty string that ends the variables
  *at++ = 1;     // the 16-bit count, little-endian
  *at++ = 0;
  char* path = reinterpret_cast<char*>(at);
  if (tavo::OwnExecutablePath(std::span<char>(path, kPathRoom)) == 0) path[0] = '\0';
}

void PrintLine(tavo::Win32Dos& dos, const char* text) {
  for (const char* c = text; *c != '\0'; ++c) dos.WriteChar(static_cast<std::uint8_t>(*c));
  dos.WriteChar('\r');
  dos.WriteChar('\n');
}

}  // namespace

// The image's stub block: found in the file by its tag, so the build can
// stamp the archive start into it.
[[gnu::used]] constinit tavo::StubBlock tavoStub = MakeStub();

int wmain(int argc, wchar_t** argv) {
  // A drive without a medium is an error to report, not a dialog box.
  ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  static tavo::Win32Dos dos(::GetStdHandle(STD_INPUT_HANDLE), ::GetStdHandle(STD_OUTPUT_HANDLE));
  if (!BuildCommandTail(argc, argv)) {
    PrintLine(dos, "Command line too long.");
    dos.Flush();
    return 1;
  }
  BuildEnvironment();
  tavo::InstallCtrlHandler();

  const tavo::ProgramStart start{commandTail, environmentBlock};
  const std::uint8_t status = tavo::StartUp(dos, start, tavoStub);
  dos.Flush();
  return status;
}
