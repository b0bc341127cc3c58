// The service interface as the host tool provides it to the extractor core:
// the archive file opened read-only by its host path, console output
// captured into a buffer (the tool prints its own lines), and output handles
// that go to memory or, for extraction, to the staged files of a second
// service layer.
#pragma once

#include <cstdint>
#include <cstdio>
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

  // --- Console capture. ---------------------------------------------------
  const std::string& console() const { return console_; }
  void ClearConsole() { console_.clear(); }
  Answers answers = Answers::FromInput;
  int questions = 0;  // overwrite questions met since the last reset

  // --- Output sinks. ------------------------------------------------------
  // A sink in memory: bytes are appended to `store` (or only counted when
  // it is null). A write that would carry it past `limit` bytes fails.
  Handle AddMemorySink(std::vector<std::uint8_t>* store, std::size_t limit);
  void RemoveSink(Handle handle);
  std::uint64_t sinkBytes(Handle handle) const;
  bool sinkOverflowed(Handle handle) const;

  // Output files created through `files` since the last reset.
  int stagedCreates = 0;
  int publishes = 0;

  // --- Progress on the terminal for large members. -------------------------
  void BeginProgress(const std::string& name, std::uint32_t total);
  void EndProgress();

  // --- Dos. ---------------------------------------------------------------
  void WriteChar(std::uint8_t byte) override { console_.push_back(static_cast<char>(byte)); }
  int ReadKeyEcho() override;
  bool ConsoleShowsProgress() override { return false; }
  std::uint8_t DosMajorVersion() override { return 5; }
  BlockResult Allocate(std::uint16_t paragraphs) override;
  HandleResult Open(const char* path) override;
  void Close(Handle handle) override;
  CountResult Read(Handle handle, std::span<std::uint8_t> into) override;
  CountResult Write(Handle handle, std::span<const std::uint8_t> from) override;
  std::uint32_t Seek(Handle handle, SeekFrom from, std::uint32_t offset) override;
  bool FileExists(const char* path) override;
  void SetFileDateTime(Handle handle, std::uint16_t dosTime, std::uint16_t dosDate) override;
  HandleResult CreateStaged(const char* path) override;
  std::uint16_t Publish(Handle handle) override;
  void Discard(Handle handle) override;

 private:
  struct Sink {
    std::vector<std::uint8_t>* store = nullptr;
    std::size_t limit = 0;
    std::uint64_t count = 0;
    bool overflowed = false;
  };
  struct AlignedFree {
    void operator()(std::uint8_t* p) const;
  };
  void Advance(std::size_t bytes);

  Dos* files_;
  std::string console_;
  std::map<Handle, std::FILE*> inputs_;
  std::map<Handle, Sink> sinks_;
  Handle nextHandle_ = 0x7F00;  // clear of the handles the file layer gives
  std::vector<std::unique_ptr<std::uint8_t, AlignedFree>> blocks_;

  bool progressOn_ = false;
  std::string progressName_;
  std::uint64_t progressTotal_ = 0;
  std::uint64_t progressDone_ = 0;
  int progressShown_ = -1;
};

}  // namespace tavo::tool
