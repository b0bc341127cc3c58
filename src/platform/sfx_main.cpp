// The extractor's entry on a POSIX system: lays out the command tail and the
// environment block as DOS hands them to a program, then runs the archive.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "driver/start_up.h"
#include "driver/stub_block.h"
#include "platform/dos.h"
#include "platform/posix_dos.h"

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
// empty string, the count of strings that follow (1) and the own path.
constexpr char kEnvironmentVariable[] = "PATH=C:\\";
constexpr std::size_t kPathRoom = 4096;
std::uint8_t environmentBlock[sizeof kEnvironmentVariable + 3 + kPathRoom];

std::uint8_t commandTail[tavo::kCommandTailMax];

// Joins the arguments by single blanks and ends them with CR. False when the
// result does not fit.
bool BuildCommandTail(int argc, char** argv) {
  std::size_t used = 0;
  for (int i = 1; i < argc; ++i) {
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
  if (tavo::OwnExecutablePath(argv0, std::span<char>(path, kPathRoom)) == 0) path[0] = '\0';
}

void PrintLine(tavo::PosixDos& dos, const char* text) {
  for (const char* c = text; *c != '\0'; ++c) dos.WriteChar(static_cast<std::uint8_t>(*c));
  dos.WriteChar('\r');
  dos.WriteChar('\n');
}

}  // namespace

// The image's stub block: found in the file by its tag, so the build can
// stamp the archive start into it.
[[gnu::used]] constinit tavo::StubBlock tavoStub = MakeStub();

int main(int argc, char** argv) {
  static tavo::PosixDos dos(0, 1);
  if (!BuildCommandTail(argc, argv)) {
    PrintLine(dos, "Command line too long.");
    dos.Flush();
    return 1;
  }
  BuildEnvironment(argc > 0 ? argv[0] : nullptr);
  tavo::InstallSignalHandlers();

  const tavo::ProgramStart start{commandTail, environmentBlock};
  const std::uint8_t status = tavo::StartUp(dos, start, tavoStub);
  dos.Flush();
  return status;
}
