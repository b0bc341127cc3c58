/*
 * Moves whole files between disk and memory, runs programs as child processes and reads the
 * program headers of ELF files. RunProcess forks, the child becomes the program through
 * ExecInDirectory, and the parent feeds its input, waits, then collects the output files with
 * ReadText and deletes them. Those files are named after the working directory, so two runs in one
 * directory must not overlap.
 */
#include "support/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

namespace tavo::testing {

namespace fs = std::filesystem;

Bytes ReadFile(const fs::path& path) {
  // A file that cannot be opened reads as empty, so a missing file and an empty one look alike to
  // the caller.
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string ReadText(const fs::path& path) {
  Bytes b = ReadFile(path);
  return std::string(b.begin(), b.end());
}

void WriteFile(const fs::path& path, const Bytes& bytes) {
  // The stream is a temporary: it is flushed and closed at the end of this statement, so the bytes
  // can be read back at once.
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void ExecInDirectory(const fs::path& program, const std::vector<std::string>& args, const fs::path& dir) {
  // A relative program path is looked up from the new directory. _exit skips the exit handlers and
  // buffered output that the child inherited from the test process.
  if (chdir(dir.c_str()) != 0) _exit(126);
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  execv(program.c_str(), argv.data());
  _exit(127);
}

ProcessResult RunProcess(const fs::path& program, const std::vector<std::string>& args, const fs::path& dir,
                         const std::string& input, bool mergeErr) {
  // Output goes to files beside the directory, so that a chatty program can
  // never block on a full pipe while the input is being written.
  const fs::path outPath = dir.string() + ".stdout", errPath = dir.string() + ".stderr";
  int in[2];
  EXPECT_EQ(pipe(in), 0);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    // While the child held this write end, its own standard input would never reach an end.
    close(in[1]);
    int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Merged, both streams share one file position, so their text lands in the order written
    // instead of overwriting each other.
    int err = mergeErr ? out : open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(out, 1);
    dup2(err, 2);
    ExecInDirectory(program, args, dir);
  }
  // With no read end left in the parent, writing to a child that has exited fails instead of
  // blocking.
  close(in[0]);
  if (!input.empty()) {
    // A program may end without reading its input (it was never asked for):
    // the write then fails with EPIPE instead of ending the test by SIGPIPE.
    struct sigaction ignore{}, saved{};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &saved);
    const ssize_t n = write(in[1], input.data(), input.size());
    // Saved before the next sigaction call can change errno.
    const int error = errno;
    sigaction(SIGPIPE, &saved, nullptr);
    EXPECT_TRUE(n == static_cast<ssize_t>(input.size()) || (n < 0 && error == EPIPE)) << std::strerror(error);
  }
  // This must come before the wait: a program that reads to the end of its input would otherwise
  // never finish.
  close(in[1]);
  int status = 0;
  waitpid(pid, &status, 0);
  ProcessResult r;
  // A program ended by SIGTERM (15) gives 143, as a shell reports it.
  r.exit = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  r.out = ReadText(outPath);
  if (!mergeErr) r.err = ReadText(errPath);
  fs::remove(outPath);
  fs::remove(errPath);
  return r;
}

// Must be constructed while a test runs, since the name comes from the current test. The process
// id keeps parallel test processes apart.
ScratchDirectory::ScratchDirectory(const std::string& prefix)
    : path_(fs::temp_directory_path() / (prefix + "-" + std::to_string(getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name())) {
  fs::remove_all(path_);
  fs::create_directories(path_);
}

ScratchDirectory::~ScratchDirectory() { fs::remove_all(path_); }

void CatSelfExtractor(const std::filesystem::path& stub, const std::filesystem::path& archiveFile, const Bytes& archive,
                      const std::filesystem::path& where) {
  WriteFile(archiveFile, archive);
  const std::string cmd = "cat '" + stub.string() + "' '" + archiveFile.string() + "' > '" + where.string() +
                          "' && chmod +x '" + where.string() + "'";
  EXPECT_EQ(std::system(cmd.c_str()), 0);
}

std::vector<ElfSegment> ElfSegments(const Bytes& elf) {
  std::vector<ElfSegment> segments;
  if (elf.size() < 64 || std::memcmp(elf.data(), "\x7F" "ELF", 4) != 0 || elf[4] != 2) return segments;
  std::uint64_t phoff = 0;
  std::uint16_t phentsize = 0, phnum = 0;
  std::memcpy(&phoff, elf.data() + 32, 8);
  std::memcpy(&phentsize, elf.data() + 54, 2);
  std::memcpy(&phnum, elf.data() + 56, 2);
  for (std::uint16_t i = 0; i < phnum; ++i) {
    const std::uint64_t at = phoff + static_cast<std::uint64_t>(i) * phentsize;
    // 40 bytes reach just past the file size field at 32, the last one read. The first entry that
    // is too short or runs past the end stops the walk.
    if (phentsize < 40 || at + 40 > elf.size()) break;
    ElfSegment segment;
    std::memcpy(&segment.type, elf.data() + at, 4);
    std::memcpy(&segment.offset, elf.data() + at + 8, 8);
    std::memcpy(&segment.size, elf.data() + at + 32, 8);
    segments.push_back(segment);
  }
  return segments;
}

}  // namespace tavo::testing
