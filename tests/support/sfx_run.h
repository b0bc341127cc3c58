// Runs a whole self-extractor on the in-memory machine.
#pragma once

#include <cstdint>
#include <string>

#include "archive/stub_block.h"
#include "support/archive_writer.h"
#include "support/memory_dos.h"

namespace tavo::testing {

inline constexpr char kOwnPath[] = "C:\\APPS\\SETUP.EXE";
inline constexpr std::uint32_t kStubLength = 100;  // bytes of "extractor" ahead of the archive

// Puts the program file (a stand-in extractor followed by `archive`) at
// `kOwnPath`, or under the fallback name in the current directory when
// `underFallbackName`.
void InstallProgram(MemoryDos& dos, const Bytes& archive, bool underFallbackName = false);

// Runs the extractor with `tail` (without its CR) as the command tail.
// Gives the exit status.
std::uint8_t RunProgram(MemoryDos& dos, const std::string& tail);

// Both at once.
inline std::uint8_t RunSfx(MemoryDos& dos, const Bytes& archive, const std::string& tail = "") {
  InstallProgram(dos, archive);
  return RunProgram(dos, tail);
}

// Console bytes with the bar's cells and backspaces shown readably:
// 0xB0 as '.', 0xDB as '#', 8 as '<', CR LF as '\n'.
std::string Readable(const std::vector<std::uint8_t>& console);

}  // namespace tavo::testing
