// The service interface as the host tool provides it to the extractor core:
// the archive file opened read-only by its host path (`-` is standard
// input; an input that cannot seek is first copied to an unnamed temporary
// file; positions end at 2^32 - 1, as archive positions are 32-bit, so an
// input that never ends reads as if it ended there), console output
// captured into a buffer (the tool prints its own lines), and output handles
// that go to memory or, for extraction, to the staged files of a second
// service layer.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/dos.h"

namespace tavo::tool {

// How the overwrite question is answered.
enum class Answers : std::uint8_t {
  FromInput,  // read keys from standard input; its end answers no
  AlwaysNo,   // every question is answered no, without showing it
};

class ToolDos final : public Dos {
 public:
  // `files` serves output files (staged create, publish, existence, dates)
  // when the tool extracts; it may be null otherwise.
  explicit ToolDos(Dos* files = nullptr);
  ~ToolDos();

  // --- Console. -----------------------------------------------------------
  // The core's console text is gathered only to show the overwrite question
  // before its key is read; the tool prints its own lines from outcomes.
  void ClearConsole() { console_.clear(); }
  Answers answers = Answers::FromInput;

  // --- Output sinks. ------------------------------------------------------
  // A sink in memory: bytes are appended to `store` (or only counted when
  // it is null). A write that would carry it past `limit` bytes fails.
  Handle AddMemorySink(std::vector<std::uint8_t>* store, std::size_t limit);
  void RemoveSink(Handle handle);
  std::uint64_t sinkBytes(Handle handle) const;

  // Reads of the file open on `handle`, through every handle on it, end at
  // `end`, as if the file ended there (a signed self-extractor's archive
  // ends where its signature begins).
  void EndReadsAt(Handle handle, std::uint32_t end);

  // What went wrong in the last failed Open, in words ("is a directory",
  // "larger than 4 GiB ..."), when the DOS code cannot say it.
  std::string openProblem;

  // --- Progress on the terminal for large members. -------------------------
  void BeginProgress(const std::string& name, std::uint32_t total);
  void EndProgress();

  // --- Dos. ---------------------------------------------------------------
  void WriteChar(std::uint8_t byte) override;
  int ReadKeyEcho() override;
  bool ConsoleShowsProgress() override { return false; }
  std::uint8_t DosMajorVersion() override { return 5; }
  BlockResult Allocate(std::uint16_t paragraphs) override;
  std::span<std::uint8_t> LentMemory() override;
  HandleResult Open(const char* path) override;
  void Close(Handle handle) override;
  CountResult Read(Handle handle, std::span<std::uint8_t> into) override;
  CountResult Write(Handle handle, std::span<const std::uint8_t> from) override;
  std::uint32_t Seek(Handle handle, SeekFrom from, std::uint32_t offset) override;
  bool FileExists(const char* path) override;
  // Names the host would store as something else are the files' layer's to
  // tell.
  bool NameIsUnsafeOnHost(const char* name) override {
    return files_ != nullptr && files_->NameIsUnsafeOnHost(name);
  }
  void SetFileDateTime(Handle handle, std::uint16_t dosTime, std::uint16_t dosDate) override;
  HandleResult CreateStaged(const char* path) override;
  std::uint16_t Publish(Handle handle) override;
  void Discard(Handle handle) override;

 private:
  struct Sink {
    std::vector<std::uint8_t>* store = nullptr;
    std::size_t limit = 0;
    std::uint64_t count = 0;
  };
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
  void Advance(std::size_t bytes);
  void WipeProgress();
  Source* SourceFor(const std::string& path, std::uint16_t& error);
  std::uint16_t Spool(int from, Source& into);
  static std::int64_t Fill(const Source& source, std::uint8_t* into, std::size_t count, std::uint64_t at);

  Dos* files_;
  std::string console_;
  std::map<std::string, std::unique_ptr<Source>> sources_;
  std::map<Handle, Reader> inputs_;
  std::map<Handle, Sink> sinks_;
  Handle nextHandle_ = 0x7F00;  // clear of the handles the file layer gives
  std::vector<std::unique_ptr<std::uint8_t, AlignedFree>> blocks_;
  std::unique_ptr<std::uint8_t, AlignedFree> lent_;

  bool progressOn_ = false;
  std::string progressName_;
  std::uint64_t progressTotal_ = 0;
  std::uint64_t progressDone_ = 0;
  int progressShown_ = -1;
};

}  // namespace tavo::tool
