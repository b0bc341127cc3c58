// A Dos that passes every call to another one and lets a test act at a
// moment of the run: once a given number of writes of member data have
// been asked for, while that member is being written.
#pragma once

#include <functional>
#include <utility>

#include "platform/dos.h"

namespace tavo::testing {

class TapDos final : public Dos {
 public:
  explicit TapDos(Dos& inner) : inner_(inner) {}
  // `action` runs as the `act`-th write is asked for, before it is made.
  int act = 0;
  std::function<void()> action;

  void WriteChar(std::uint8_t byte) override { inner_.WriteChar(byte); }
  int ReadKeyEcho() override { return inner_.ReadKeyEcho(); }
  bool ConsoleShowsProgress() override { return inner_.ConsoleShowsProgress(); }
  std::uint8_t DosMajorVersion() override { return inner_.DosMajorVersion(); }
  BlockResult Allocate(std::uint16_t paragraphs) override { return inner_.Allocate(paragraphs); }
  std::span<std::uint8_t> LentMemory() override { return inner_.LentMemory(); }
  bool IsAbsoluteDestination(const char* word) override { return inner_.IsAbsoluteDestination(word); }
  bool HasDrives() override { return inner_.HasDrives(); }
  bool NameIsUnsafeOnHost(const char* name) override { return inner_.NameIsUnsafeOnHost(name); }
  HandleResult Open(const char* path) override { return inner_.Open(path); }
  void Close(Handle handle) override { inner_.Close(handle); }
  CountResult Read(Handle handle, std::span<std::uint8_t> into) override { return inner_.Read(handle, into); }
  CountResult Write(Handle handle, std::span<const std::uint8_t> from) override {
    if (++writes_ == act && action) action();
    return inner_.Write(handle, from);
  }
  std::uint32_t Seek(Handle handle, SeekFrom from, std::uint32_t offset) override {
    return inner_.Seek(handle, from, offset);
  }
  HandleResult OpenDestination(const char* prefix) override { return inner_.OpenDestination(prefix); }
  HandleResult OpenDirectory(Handle parent, const char* name) override { return inner_.OpenDirectory(parent, name); }
  bool FileExists(Handle directory, const char* name) override { return inner_.FileExists(directory, name); }
  void SetFileDateTime(Handle handle, std::uint16_t time, std::uint16_t date) override {
    inner_.SetFileDateTime(handle, time, date);
  }
  HandleResult CreateStaged(Handle directory, const char* name) override { return inner_.CreateStaged(directory, name); }
  CallResult Publish(Handle handle) override { return inner_.Publish(handle); }
  void Discard(Handle handle) override { inner_.Discard(handle); }

 private:
  Dos& inner_;
  int writes_ = 0;
};

}  // namespace tavo::testing
