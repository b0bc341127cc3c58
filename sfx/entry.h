// What the extractor's entries share on every host: the stub block as the
// image holds it, and text printed straight to the console before a run.
#pragma once

#include <cstddef>

#include "archive/stub_block.h"
#include "platform/dos.h"

namespace tavo::entry {

// The stub block of a built extractor: the tag, no environment yet, the
// archive start stamped into the file after linking, the fallback name, the
// options the host's extractor carries out and none stamped.
constexpr StubBlock MakeStub(std::uint8_t understood) {
  StubBlock stub{};
  for (std::size_t i = 0; i < sizeof stub.tag; ++i) stub.tag[i] = kStubTag[i];
  stub.environment = nullptr;
  stub.archiveStart = 0;
  stub.understood = understood;
  stub.options = 0;
  stub.commandLength = 0;
  constexpr char kFallbackName[] = "TAVO-201.EXE";
  static_assert(sizeof kFallbackName == sizeof stub.fallbackName);
  for (std::size_t i = 0; i < sizeof kFallbackName; ++i) stub.fallbackName[i] = kFallbackName[i];
  return stub;
}

inline void PrintLine(Dos& dos, const char* text) {
  for (const char* c = text; *c != '\0'; ++c) dos.WriteChar(static_cast<std::uint8_t>(*c));
  dos.WriteChar('\r');
  dos.WriteChar('\n');
}

// Prints the usage text, a line break after each line, with `@` standing
// for the program's name.
template <std::size_t kLines>
void PrintUsage(Dos& dos, const char* const (&lines)[kLines], const char* name) {
  for (const char* line : lines) {
    for (const char* c = line; *c != '\0'; ++c) {
      if (*c != '@') {
        dos.WriteChar(static_cast<std::uint8_t>(*c));
        continue;
      }
      for (const char* n = name; *n != '\0'; ++n) dos.WriteChar(static_cast<std::uint8_t>(*n));
    }
    PrintLine(dos, "");
  }
}

}  // namespace tavo::entry
