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
#include "archive/trailer.h"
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

// Where the stub block of a tavo-sfx image begins: the one whose stamped
// archive start equals the image's length, as it must for the archive
// appended to it to be found. The image's size when there is none.
std::size_t StampedBlock(const std::vector<std::uint8_t>& stub) {
  for (std::size_t i = FindStubTag(stub); i < stub.size(); i = FindStubTag(stub, i + 1)) {
    if (i + sizeof(StubBlock) > stub.size()) break;
    if (Le32(stub.data() + i + kStubArchiveStartOffset) == stub.size()) return i;
  }
  return stub.size();
}

// The kinds of trailing record that a plain, sound archive holds, one bit
// per option that uses them; read on `handle` from its start.
std::uint8_t OptionsTheRecordsUse(ToolDos& dos, Handle handle) {
  std::uint8_t header[29];
  std::uint32_t at = 0;
  auto readAt = [&](std::uint32_t position, std::size_t count) {
    dos.Seek(handle, SeekFrom::Start, position);
    const CountResult r = dos.Read(handle, std::span<std::uint8_t>(header, count));
    return static_cast<std::size_t>(r.error == 0 ? r.count : 0);
  };
  // The members, each a header and its data, up to the end marker.
  for (;;) {
    if (readAt(at, 2) < 2 || header[1] == 0) break;
    if (readAt(at, sizeof header) < sizeof header) return 0;
    at = PositionPlus(at, PositionPlus(sizeof header, Le32(header + 15)));
  }
  std::uint8_t uses = 0;
  at = PositionPlus(at, 2);
  while (readAt(at, kTrailerHeaderSize) == kTrailerHeaderSize && header[0] == kTrailerMarker &&
         header[1] != kRecordEnd) {
    if (header[1] == kRecordDirectory) uses |= stub_option::kDirectories;
    if (header[1] == kRecordMode) uses |= stub_option::kModes;
    at = PositionPlus(at, PositionPlus(kTrailerHeaderSize, Le32(header + 4)));
  }
  dos.Seek(handle, SeekFrom::Start, 0);
  return uses;
}

// What --run may hold: printable ASCII, which every console shows as it is
// and the extractor prints before it runs it.
bool PrintableAscii(const std::string& text) {
  for (const char c : text)
    if (c < 0x20 || c > 0x7E) return false;
  return true;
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
  const bool dos = args.Has("--dos");
  const std::optional<std::string> command = args.Last("--run");
  const bool temporary = args.Has("--temp");
  if (dos && (command || temporary)) return Usage(common, "--dos makes a self-extractor without options: no --run or --temp");
  if (temporary && !command) return Usage(common, "--temp needs --run: the files would be removed unused");
  if (command && (command->empty() || command->size() > kLongestCommand || !PrintableAscii(*command)))
    return Usage(common, "--run takes a command of 1 to " + std::to_string(kLongestCommand) +
                             " characters of printable ASCII");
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
  session.showsDamage = false;  // a damaged archive is refused in a line of its own
  const int opened = session.Open(archive, true, false);
  if (!session.error.empty() && opened != kExitNotAnArchive) {
    Note(archive, session.error);
    return opened;
  }
  if (!session.error.empty() || session.location.kind != ArchiveKind::Plain) {
    Note(archive, "not a plain archive");
    return kExitNotAnArchive;
  }
  if (!session.endMarkerSeen || session.warningLines != 0 || session.walkStatus != 0) {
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
  const std::size_t block = StampedBlock(stub);
  if (block == stub.size()) {
    Note(stubPath, "not a stamped tavo-sfx extractor");
    return kExitNotAnArchive;
  }
  // Behind the extractor the archive must still end within the 32-bit
  // positions, or its last members and its end marker could not be reached.
  ToolDos& host = session.dos();
  const HandleResult in = host.Open(archive.c_str());
  const std::size_t ahead = stub.size() + (command ? command->size() : 0);  // bytes before the archive
  std::vector<std::uint8_t> buffer(1 << 15);  // a DOS read moves at most 65535 bytes
  std::uint8_t options = 0;
  if (in.handle != kNoHandle) {
    host.Seek(in.handle, SeekFrom::Start, static_cast<std::uint32_t>(kLastPosition - ahead));
    const CountResult past = host.Read(in.handle, std::span<std::uint8_t>(buffer.data(), 1));
    if (past.error == 0 && past.count != 0) {
      Note(archive, "the self-extractor would be larger than 4 GiB, more than an archive can hold");
      return kExitFileError;
    }
    // The options, unless --dos: those the archive's records call for, and
    // the command.
    if (!dos) options = OptionsTheRecordsUse(host, in.handle);
    host.Seek(in.handle, SeekFrom::Start, 0);
  }
  if (command) options |= stub_option::kRun | (temporary ? stub_option::kTemporary : 0);
  // An extractor that would not carry the options out would only behave
  // otherwise than asked: refused, as is one that knows none (older than
  // they are).
  const std::uint8_t understood = stub[block + kStubUnderstoodOffset];
  if (command && (understood & (stub_option::kRun | (temporary ? stub_option::kTemporary : 0))) !=
                     (stub_option::kRun | (temporary ? stub_option::kTemporary : 0))) {
    Note(stubPath, temporary ? "this extractor runs no command in a temporary directory"
                             : "this extractor runs no command");
    return kExitNotAnArchive;
  }
  if ((options & ~understood) != 0) {
    Note(stubPath, "this extractor takes no options for directories and modes: use --dos, or a newer one");
    return kExitNotAnArchive;
  }
  // The options stamped, and the command between the extractor and the
  // archive, where the archive start now points behind it.
  stub[block + kStubOptionsOffset] = options;
  PutLe16(stub.data() + block + kStubCommandLengthOffset, static_cast<std::uint16_t>(command ? command->size() : 0));
  PutLe32(stub.data() + block + kStubArchiveStartOffset, static_cast<std::uint32_t>(ahead));
  OutputFile output;
  if (!output.Open(out, true)) {
    Note(out, output.problem);
    return kExitFileError;
  }
  if (!output.Write(stub) ||
      (command && !output.Write(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(command->data()),
                                                               command->size())))) {
    Note(out, output.problem);
    return kExitFileError;
  }
  // The archive is copied through the same reader that checked it, so a
  // pipe given as ARCHIVE is read only once.
  for (;;) {
    const CountResult r = in.handle == kNoHandle ? CountResult{0, dos_error::kReadFault} : host.Read(in.handle, buffer);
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
    {{"-o", true}, {"--stub", true}, {"--dos", false}, {"--run", true}, {"--temp", false}},
    CmdSfx};

}  // namespace tavo::tool
