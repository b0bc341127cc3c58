// The DOS services in a browser page: the one input is the file the user
// chose, read in chunks through a callback of the host's (in the page, a
// synchronous read of a slice of the File in a Web Worker), so that an
// archive of any size is never held whole; output handles hand their bytes
// to a callback of the host's; memory comes from an arena the owner gives.
// There is no console to print on, no key to read and no file system to
// write to: console bytes are dropped, every key answers no, and creating a
// file fails as a write-protected disk would.
// Nothing here allocates, throws or uses iostreams.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/dos.h"
#include "platform/paragraph_arena.h"

namespace tavo {

// Fills `into` with the input's bytes from `position` on, up to
// `into.size()`: fewer when the host has only part of them at hand (the
// layer asks again for the rest), none only at the input's end. Gives the
// count, or -1 when the read failed.
using InputReader = std::int32_t (*)(void* context, std::uint32_t position, std::span<std::uint8_t> into);

// Takes the next bytes written to an output handle. False when they could
// not be kept (the host ran out of memory): the write then fails.
using OutputWriter = bool (*)(void* context, std::span<const std::uint8_t> bytes);

class BrowserDos final : public Dos {
 public:
  // The input has `inputSize` bytes (a larger file is seen as ending at the
  // last 32-bit position) and is read through `reader`. Each handle on it
  // has its own part of `window` (an equal share for each of the handles
  // there can be), filled by one read of the host's and serving the small
  // reads that follow, so that two walks through different parts of the
  // file do not take turns refilling one window. A fill after a seek is
  // small (kFirstFill), as a walk that reads a header and seeks past the
  // data needs no more; each fill that goes on where the last one ended is
  // twice as large, up to the share, as reading a member's data does.
  // Memory blocks come from `arena` (16-byte aligned), `lent` is lent
  // beside them.
  // Inline, as the overrides below are: the vtable is then set where the
  // layer is made, in a user built with RTTI when that user has it.
  BrowserDos(std::uint64_t inputSize, InputReader reader, void* readerContext, std::span<std::uint8_t> window,
             std::span<std::uint8_t> arena, std::span<std::uint8_t> lent)
      : inputSize_(inputSize > kLastPosition ? kLastPosition : static_cast<std::uint32_t>(inputSize)),
        reader_(reader),
        readerContext_(readerContext),
        window_(window),
        memory_(arena),
        lent_(lent) {}
  BrowserDos(const BrowserDos&) = delete;
  BrowserDos& operator=(const BrowserDos&) = delete;

  // An output handle whose bytes go to `writer`; kNoHandle when every sink
  // handle is in use. Close (or Discard) gives it back.
  Handle AddSink(OutputWriter writer, void* context);

  // Reads on every handle end at `end` from now on, where that is before
  // the input's end: a signed self-extractor's archive data end where its
  // signature begins.
  void EndInputAt(std::uint32_t end) {
    if (end < inputSize_) inputSize_ = end;
  }

  // The input's first `filled` bytes are at `image` from now on (the host
  // read the file into memory ahead of time, and says how far it has come):
  // reads of them are served from there, the rest through the reader. The
  // image stays the owner's; filled only grows until another image is held.
  void HoldInputImage(const std::uint8_t* image, std::uint32_t filled) {
    image_ = image;
    imageFilled_ = image == nullptr ? 0 : filled;
  }

  // The reads that reached the host, for whoever tunes the window.
  std::uint32_t hostReads() const { return hostReads_; }

  // The overrides are inline so that the class has no key function: its
  // type information comes with every user, also where the layer is built
  // without RTTI and a user with it (UBSan's vptr check).
  void WriteChar(std::uint8_t) override {}
  int ReadKeyEcho() override { return -1; }
  bool ConsoleShowsProgress() override { return false; }
  std::uint8_t DosMajorVersion() override { return 5; }
  BlockResult Allocate(std::uint16_t paragraphs) override { return memory_.Allocate(paragraphs); }
  std::span<std::uint8_t> LentMemory() override { return lent_; }
  bool HasDrives() override { return false; }

  // Every path names the input: the page has one file.
  HandleResult Open(const char* path) override { return OpenImpl(path); }
  void Close(Handle handle) override { CloseImpl(handle); }
  CountResult Read(Handle handle, std::span<std::uint8_t> into) override { return ReadImpl(handle, into); }
  CountResult Write(Handle handle, std::span<const std::uint8_t> from) override { return WriteImpl(handle, from); }
  std::uint32_t Seek(Handle handle, SeekFrom from, std::uint32_t offset) override {
    return SeekImpl(handle, from, offset);
  }
  HandleResult OpenDestination(const char*) override { return {kNoHandle, dos_error::kAccessDenied}; }
  HandleResult OpenDirectory(Handle, const char*) override { return {kNoHandle, dos_error::kAccessDenied}; }
  bool FileExists(Handle, const char*) override { return false; }
  void SetFileDateTime(Handle, std::uint16_t, std::uint16_t) override {}
  HandleResult CreateStaged(Handle, const char*) override { return {kNoHandle, dos_error::kAccessDenied}; }
  CallResult Publish(Handle handle) override {
    CloseImpl(handle);
    return dos_error::kAccessDenied;
  }
  void Discard(Handle handle) override { CloseImpl(handle); }

 private:
  static constexpr int kReaders = 4;  // the walks take two handles on the input
  static constexpr std::size_t kFirstFill = 64 * 1024;
  static constexpr int kSinks = 4;
  static constexpr Handle kFirstReader = 5;
  static constexpr Handle kFirstSink = 0x100;

  struct Reader {
    bool open = false;
    std::uint32_t position = 0;
    std::span<std::uint8_t> window;  // this handle's share
    std::uint32_t windowStart = 0;
    std::uint32_t windowCount = 0;  // valid bytes in the window
    std::size_t fill = 0;           // the size of the last fill
  };
  struct Sink {
    OutputWriter writer = nullptr;
    void* context = nullptr;
  };

  HandleResult OpenImpl(const char* path);
  void CloseImpl(Handle handle);
  CountResult ReadImpl(Handle handle, std::span<std::uint8_t> into);
  CountResult WriteImpl(Handle handle, std::span<const std::uint8_t> from);
  std::uint32_t SeekImpl(Handle handle, SeekFrom from, std::uint32_t offset);
  Reader* ReaderFor(Handle handle);
  Sink* SinkFor(Handle handle);
  // Copies the input's bytes from `reader`'s position into `into`; gives
  // the count (short at the end) or -1 after a failed read.
  std::int64_t Fetch(Reader& reader, std::span<std::uint8_t> into);

  std::uint32_t inputSize_;
  InputReader reader_;
  void* readerContext_;
  std::span<std::uint8_t> window_;
  ParagraphArena memory_;
  std::span<std::uint8_t> lent_;
  Reader readers_[kReaders];
  Sink sinks_[kSinks];
  const std::uint8_t* image_ = nullptr;
  std::uint32_t imageFilled_ = 0;
  std::uint32_t hostReads_ = 0;
};

}  // namespace tavo
