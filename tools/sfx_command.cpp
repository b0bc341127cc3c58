// tavo sfx: a self-extractor made of the extractor and a plain archive.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "archive_session.h"
#include "command_line.h"
#include "help_text.h"
#include "archive/stub_block.h"
#include "host_path.h"
#include "platform/bytes.h"
#include "output_file.h"
#ifdef _WIN32
#include "win32/tool_host.h"
#else
#include "platform/posix_dos.h"
#endif
#include "tool_text.h"

#ifndef TAVO_STUB_FROM_BIN
#define TAVO_STUB_FROM_BIN "../libexec/tavo/tavo-sfx"
#endif

namespace tavo::tool {
namespace {

namespace fs = std::filesystem;

constexpr std::uintmax_t kLargestStub = 16u << 20;

// The archive start stamped into a tavo-sfx image, which must equal the
// image's length for the archive appended to it to be found.
bool StubIsStamped(const std::vector<std::uint8_t>& stub) {
  for (std::size_t i = FindStubTag(stub); i < stub.size(); i = FindStubTag(stub, i + 1)) {
    if (i + kStubArchiveStartOffset + 4 > stub.size()) break;
    if (Le32(stub.data() + i + kStubArchiveStartOffset) == stub.size()) return true;
  }
  return false;
}

// Where tavo-sfx is looked for: beside this program (the build tree), then
// where an install puts it relative to bin/.
std::vector<std::string> StubCandidates() {
  char self[4096];
  const std::size_t n = OwnExecutablePath(nullptr, self);
#ifdef _WIN32
  if (n == 0) return {};  // never one of that name in the current directory
  return {PathText(HostPath(self).parent_path() / "tavo-sfx.exe")};  // installed side by side
#else
  if (n == 0) return {};  // never one of that name in the current directory
  const fs::path bin = HostPath(self).parent_path();
  return {PathText(bin / "tavo-sfx"), PathText((bin / TAVO_STUB_FROM_BIN).lexically_normal())};
#endif
}

// Reads a whole file of at most `limit` bytes. False with `problem` set.
bool ReadSmallFile(const std::string& path, std::uintmax_t limit, std::vector<std::uint8_t>& out, std::string& problem) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    problem = std::strerror(errno);
    return false;
  }
  struct stat st {};
  if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    close(fd);
    problem = "is a directory";
    return false;
  }
  out.clear();
  std::uint8_t buffer[1 << 16];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      problem = std::strerror(errno);
      close(fd);
      return false;
    }
    if (n == 0) break;
    if (out.size() + static_cast<std::size_t>(n) > limit) {
      problem = "larger than " + std::to_string(limit >> 20) + " MiB: not an extractor";
      close(fd);
      return false;
    }
    out.insert(out.end(), buffer, buffer + n);
  }
  close(fd);
  return true;
}

int CmdSfx(const Common& common, const Args& args) {
  if (args.operands.size() > 1) return Usage(common, "sfx takes one ARCHIVE");
  const std::string archive = args.operands.empty() ? "" : args.operands[0];
  const std::string out = args.Last("-o").value_or("");
  std::string stubPath = args.Last("--stub").value_or("");
  if (archive.empty() || out.empty()) return Usage(common, "sfx needs ARCHIVE and -o OUT");
  if (stubPath.empty()) {
    const std::vector<std::string> candidates = StubCandidates();
    for (const std::string& c : candidates)
      if (access(c.c_str(), R_OK) == 0) {
        stubPath = c;
        break;
      }
    if (stubPath.empty()) {
      std::string looked;
      for (const std::string& c : candidates) looked += (looked.empty() ? "" : " and ") + HostText(ShownPath(ArgumentText(c)));
      if (looked.empty()) looked = "one beside tavo";
      PutText(stderr, "tavo: no extractor found (looked for " + looked + "); name one with --stub PATH\n");
      return kExitFileError;
    }
  }

  ArchiveSession session;
  const int opened = session.Open(archive, true, false);
  if (!session.error.empty() && opened != kExitNotAnArchive) {
    Note(archive, session.error);
    return opened;
  }
  if (!session.error.empty() || session.location.kind != ArchiveKind::Plain) {
    Note(archive, "not a plain archive");
    return kExitNotAnArchive;
  }
  if (!session.endMarkerSeen || !session.warnings.empty() || session.walkStatus != 0) {
    Note(archive, session.endMarkerSeen ? "damaged archive: `tavo test` shows where"
                                        : "damaged archive: it does not end with its end marker");
    return kExitNotAnArchive;
  }
  // Every member must be one the self-extractor expands: it would skip the
  // others, or misread a method-1 header.
  std::string refused;
  std::size_t refusedCount = 0;
  for (std::size_t number = 1; const Member* m = session.NextMember(); ++number) {
    if (MethodSupported(m->header.method())) continue;
    ++refusedCount;
    if (!refused.empty()) refused += ", ";
    refused += NameText(session.PathOf(number, *m)) + " (method " + std::to_string(m->header.method()) + " " +
               MethodName(m->header.method()) + ")";
  }
  if (refusedCount != 0) {
    Note(archive, MemberCount(refusedCount) + " of a method the self-extractor does not expand: " + refused +
                      "; nothing written");
    return kExitSkipped;
  }
  std::vector<std::uint8_t> stub;
  std::string problem;
  if (!ReadSmallFile(stubPath, kLargestStub, stub, problem)) {
    Note(stubPath, problem);
    return kExitFileError;
  }
  if (!StubIsStamped(stub)) {
    Note(stubPath, "not a stamped tavo-sfx extractor");
    return kExitNotAnArchive;
  }
  // Behind the extractor the archive must still end within the 32-bit
  // positions, or its last members and its end marker could not be reached.
  ToolDos& dos = session.dos();
  const HandleResult in = dos.Open(archive.c_str());
  std::vector<std::uint8_t> buffer(1 << 15);  // a DOS read moves at most 65535 bytes
  if (in.handle != kNoHandle) {
    dos.Seek(in.handle, SeekFrom::Start, static_cast<std::uint32_t>(kLastPosition - stub.size()));
    const CountResult past = dos.Read(in.handle, std::span<std::uint8_t>(buffer.data(), 1));
    if (past.error == 0 && past.count != 0) {
      Note(archive, "the self-extractor would be larger than 4 GiB, more than an archive can hold");
      return kExitFileError;
    }
    dos.Seek(in.handle, SeekFrom::Start, 0);
  }
  OutputFile output;
  if (!output.Open(out, true)) {
    Note(out, output.problem);
    return kExitFileError;
  }
  if (!output.Write(stub)) {
    Note(out, output.problem);
    return kExitFileError;
  }
  // The archive is copied through the same reader that checked it, so a
  // pipe given as ARCHIVE is read only once.
  for (;;) {
    const CountResult r = in.handle == kNoHandle ? CountResult{0, dos_error::kReadFault} : dos.Read(in.handle, buffer);
    if (r.error != 0) {
      Note(archive, "read error");
      return kExitFileError;
    }
    if (r.count == 0) break;
    if (!output.Write(std::span<const std::uint8_t>(buffer.data(), r.count))) {
      Note(out, output.problem);
      return kExitFileError;
    }
  }
  if (!output.Commit()) {
    Note(out, output.problem);
    return kExitFileError;
  }
  return kExitSuccess;
}

}  // namespace

const Command kSfxCommand{"sfx", help::kSfxSummary, help::kSfxUsage, help::kSfxHelp,
    {{"-o", true}, {"--stub", true}},
    CmdSfx};

}  // namespace tavo::tool
