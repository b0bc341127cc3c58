// Runs a whole self-extractor on the in-memory machine.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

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

// Runs the extractor with `tail` (without its CR) as the command tail, and
// `options` stamped into its stub block (stub_option), which it carries
// out. Gives the exit status.
std::uint8_t RunProgram(Dos& dos, const std::string& tail, std::uint8_t options = 0,
                        const std::string& ownPath = kOwnPath, std::uint32_t archiveStart = kStubLength);

// The same with the arguments as words, as the POSIX and Windows entries
// hand them over (an absolute POSIX destination is a word, not a switch).
std::uint8_t RunWithWords(Dos& dos, const std::vector<std::string>& words, std::uint8_t options,
                          const std::string& ownPath, std::uint32_t archiveStart);

// Both at once.
inline std::uint8_t RunSfx(MemoryDos& dos, const Bytes& archive, const std::string& tail = "") {
  InstallProgram(dos, archive);
  return RunProgram(dos, tail);
}

// Console bytes with the bar's cells and backspaces shown readably:
// 0xB0 as '.', 0xDB as '#', 8 as '<', CR LF as '\n'.
std::string Readable(const std::vector<std::uint8_t>& console);

}  // namespace tavo::testing
