// Process-level test helpers: files in a scratch directory, and running a
// built program with chosen arguments, directory and standard input.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "support/archive_writer.h"

namespace tavo::testing {

Bytes ReadFile(const std::filesystem::path& path);
std::string ReadText(const std::filesystem::path& path);
void WriteFile(const std::filesystem::path& path, const Bytes& bytes);

struct ProcessResult {
  int exit = -1;    // the exit status, or 128 + the signal that ended it
  std::string out;  // standard output (with standard error when merged)
  std::string err;  // standard error, unless merged
};

// Runs `program` with `args` in `dir`, `input` on standard input (closed
// after it). Standard error goes with standard output when `mergeErr`.
ProcessResult RunProcess(const std::filesystem::path& program, const std::vector<std::string>& args,
                         const std::filesystem::path& dir, const std::string& input = "", bool mergeErr = false);

// In a forked child: changes to `dir` and runs `program` with `args`; ends
// the child with 126 or 127 when either fails.
[[noreturn]] void ExecInDirectory(const std::filesystem::path& program, const std::vector<std::string>& args,
                                  const std::filesystem::path& dir);

// Makes a self-extractor as a user would: writes `archive` to
// `archiveFile`, then `cat stub archiveFile > where` and `chmod +x where`.
void CatSelfExtractor(const std::filesystem::path& stub, const std::filesystem::path& archiveFile, const Bytes& archive,
                      const std::filesystem::path& where);

// A program header of a 64-bit ELF file: its type (2 PT_DYNAMIC, 3
// PT_INTERP, ...) and the place of its bytes in the file.
struct ElfSegment {
  std::uint32_t type = 0;
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
};
// The program headers of `elf`; none for a file that is not a 64-bit ELF
// file, and only those whole in the file.
std::vector<ElfSegment> ElfSegments(const Bytes& elf);

// A fresh directory for one test, named after it, removed afterwards.
class ScratchDirectory {
 public:
  explicit ScratchDirectory(const std::string& prefix);
  ~ScratchDirectory();
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace tavo::testing
