// The service interface through which the tool's reader library reads
// archives: files opened read-only by their host path (`-` is standard
// input; an input that cannot seek is first copied to an unnamed temporary
// file; positions end at 2^32 - 1, as archive positions are 32-bit, so an
// input that never ends reads as if it ended there), and memory from the
// heap. It prints nothing, reads no key and writes no file: a member's bytes
// go to a sink of the command, and extracted files to the host's own layer.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/dos.h"

namespace tavo::tool {

// Whether an archive has been read from standard input (as `-`, or by a
// name such as /dev/stdin): its bytes are then no keys that answer a
// question.
bool StandardInputHoldsArchive();

class ToolDos final : public Dos {
 public:
  ToolDos() = default;
  ~ToolDos();
  ToolDos(const ToolDos&) = delete;
  ToolDos& operator=(const ToolDos&) = delete;

  // Reads of the file open on `handle`, through every handle on it, end at
  // `end`, as if the file ended there (a signed self-extractor's archive
  // ends where its signature begins).
  void EndReadsAt(Handle handle, std::uint32_t end);

  // What went wrong in the last failed Open, in words ("is a directory",
  // "larger than 4 GiB ..."), when the DOS code cannot say it.
  std::string openProblem;

  // The size of the file that `handle` reads (of the copy, for an input
  // that could not seek); 0 for a handle that is not open.
  std::uint64_t Size(Handle handle) const;

  // --- Dos. ---------------------------------------------------------------
  void WriteChar(std::uint8_t) override {}
  int ReadKeyEcho() override { return -1; }
  bool ConsoleShowsProgress() override { return false; }
  std::uint8_t DosMajorVersion() override { return 5; }
  BlockResult Allocate(std::uint16_t paragraphs) override;
  std::span<std::uint8_t> LentMemory() override;
  HandleResult Open(const char* path) override;
  void Close(Handle handle) override;
  CountResult Read(Handle handle, std::span<std::uint8_t> into) override;
  CountResult Write(Handle, std::span<const std::uint8_t>) override { return {0, dos_error::kAccessDenied}; }
  std::uint32_t Seek(Handle handle, SeekFrom from, std::uint32_t offset) override;
  HandleResult OpenDestination(const char*) override { return {kNoHandle, dos_error::kAccessDenied}; }
  HandleResult OpenDirectory(Handle, const char*) override { return {kNoHandle, dos_error::kAccessDenied}; }
  bool FileExists(Handle, const char*) override { return false; }
  void SetFileDateTime(Handle, std::uint16_t, std::uint16_t) override {}
  HandleResult CreateStaged(Handle, const char*) override { return {kNoHandle, dos_error::kAccessDenied}; }
  CallResult Publish(Handle) override { return dos_error::kInvalidHandle; }
  void Discard(Handle) override {}

 private:
  // One opened input: a descriptor read with pread, shared by every handle
  // on the same path.
  struct Source {
    int fd = -1;
    bool owned = true;
    bool regular = false;   // a regular file, of `size` bytes, perhaps sparse
    std::uint64_t size = 0;
    std::uint64_t end = 0xFFFFFFFFu;  // where reads end (EndReadsAt)
  };
  struct Reader {
    Source* source = nullptr;
    std::uint64_t position = 0;
    std::vector<std::uint8_t> cache;  // the bytes from cacheStart on
    std::uint64_t cacheStart = 0;
  };
  struct AlignedFree {
    void operator()(std::uint8_t* p) const;
  };
  Source* SourceFor(const std::string& path, std::uint16_t& error);
  std::uint16_t Spool(int from, Source& into);
  static std::int64_t Fill(const Source& source, std::uint8_t* into, std::size_t count, std::uint64_t at);

  std::map<std::string, std::unique_ptr<Source>> sources_;
  std::map<Handle, Reader> inputs_;
  Handle nextHandle_ = 0x7F00;  // clear of the handles the host's file layer gives
  std::vector<std::unique_ptr<std::uint8_t, AlignedFree>> blocks_;
  std::unique_ptr<std::uint8_t, AlignedFree> lent_;
};

}  // namespace tavo::tool
