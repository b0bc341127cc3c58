#include "tool_dos.h"

#ifdef _WIN32
#include "win32/tool_host.h"
#else
#include "platform/posix_dos.h"
#endif

#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace tavo::tool {

namespace {

constexpr std::uint64_t kProgressThreshold = 1u << 20;  // members over 1 MiB show progress

}  // namespace

void ToolDos::AlignedFree::operator()(std::uint8_t* p) const { std::free(p); }

ToolDos::ToolDos(Dos* files) : files_(files) {}

ToolDos::~ToolDos() {
  for (auto& [handle, file] : inputs_) std::fclose(file);
}

Handle ToolDos::AddMemorySink(std::vector<std::uint8_t>* store, std::size_t limit) {
  const Handle handle = nextHandle_++;
  sinks_[handle] = Sink{store, limit, 0};
  return handle;
}

void ToolDos::RemoveSink(Handle handle) { sinks_.erase(handle); }

std::uint64_t ToolDos::sinkBytes(Handle handle) const {
  auto it = sinks_.find(handle);
  return it == sinks_.end() ? 0 : it->second.count;
}

bool ToolDos::sinkOverflowed(Handle handle) const {
  auto it = sinks_.find(handle);
  return it != sinks_.end() && it->second.overflowed;
}

void ToolDos::BeginProgress(const std::string& name, std::uint32_t total) {
  progressOn_ = total > kProgressThreshold && isatty(STDERR_FILENO) != 0;
  progressName_ = name;
  progressTotal_ = total;
  progressDone_ = 0;
  progressShown_ = -1;
  Advance(0);
}

void ToolDos::Advance(std::size_t bytes) {
  if (!progressOn_) return;
  progressDone_ += bytes;
  std::uint64_t percent = progressDone_ * 100 / progressTotal_;
  if (percent > 100) percent = 100;
  if (static_cast<int>(percent) == progressShown_) return;
  progressShown_ = static_cast<int>(percent);
  std::fprintf(stderr, "\r  %-12s %3d%%", progressName_.c_str(), progressShown_);
  std::fflush(stderr);
}

void ToolDos::EndProgress() {
  if (progressOn_) {
    // Wipe the progress line so that the tool's own line takes its place.
    std::fprintf(stderr, "\r%*s\r", 20, "");
    std::fflush(stderr);
  }
  progressOn_ = false;
}

int ToolDos::ReadKeyEcho() {
  ++questions;
  if (answers == Answers::AlwaysNo) return -1;
  // The question the core has just printed is shown before the key is read.
  std::fwrite(console_.data(), 1, console_.size(), stderr);
  std::fflush(stderr);
  console_.clear();
  int key = -1;
  if (files_ != nullptr) {
    key = files_->ReadKeyEcho();  // one key on a terminal, one byte from a pipe
  } else {
    unsigned char byte = 0;
    ssize_t n;
    do {
      n = read(STDIN_FILENO, &byte, 1);
    } while (n < 0 && errno == EINTR);
    if (n == 1) key = byte;
  }
  if (key < 0 || key == 'y' || key == 'Y' || key == 'n' || key == 'N') std::fputc('\n', stderr);
  return key;
}

BlockResult ToolDos::Allocate(std::uint16_t paragraphs) {
  if (paragraphs == 0xFFFF) return {nullptr, 0xFFFE};
  const std::size_t bytes = static_cast<std::size_t>(paragraphs) * 16;
  auto* block = static_cast<std::uint8_t*>(std::aligned_alloc(16, bytes == 0 ? 16 : bytes));
  if (block == nullptr) return {nullptr, 0};
  blocks_.emplace_back(block);
  return {block, 0};
}

HandleResult ToolDos::Open(const char* path) {
  std::FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return {kNoHandle, DosErrorForErrno(errno, path)};
  const Handle handle = nextHandle_++;
  inputs_[handle] = file;
  return {handle, 0};
}

void ToolDos::Close(Handle handle) {
  if (auto it = inputs_.find(handle); it != inputs_.end()) {
    std::fclose(it->second);
    inputs_.erase(it);
  } else if (files_ != nullptr && sinks_.count(handle) == 0) {
    files_->Close(handle);
  }
}

CountResult ToolDos::Read(Handle handle, std::span<std::uint8_t> into) {
  auto it = inputs_.find(handle);
  if (it == inputs_.end()) return {0, dos_error::kInvalidHandle};
  const std::size_t n = std::fread(into.data(), 1, into.size(), it->second);
  if (n < into.size() && std::ferror(it->second) != 0) {
    std::clearerr(it->second);
    return {0, dos_error::kReadFault};
  }
  return {static_cast<std::uint16_t>(n), 0};
}

CountResult ToolDos::Write(Handle handle, std::span<const std::uint8_t> from) {
  if (auto it = sinks_.find(handle); it != sinks_.end()) {
    Sink& sink = it->second;
    if (sink.count + from.size() > sink.limit) {
      sink.overflowed = true;
      return {0, dos_error::kWriteFault};
    }
    if (sink.store != nullptr) sink.store->insert(sink.store->end(), from.begin(), from.end());
    sink.count += from.size();
    Advance(from.size());
    return {static_cast<std::uint16_t>(from.size()), 0};
  }
  if (files_ == nullptr || inputs_.count(handle) != 0) return {0, dos_error::kInvalidHandle};
  CountResult r = files_->Write(handle, from);
  Advance(r.count);
  return r;
}

std::uint32_t ToolDos::Seek(Handle handle, SeekFrom from, std::uint32_t offset) {
  auto it = inputs_.find(handle);
  if (it == inputs_.end()) return 0;
  std::FILE* file = it->second;
  const off_t here = ftello(file);
  const off_t target = from == SeekFrom::Start ? static_cast<off_t>(offset)
                                               : here + static_cast<std::int32_t>(offset);
  // DOS positions are 32-bit; a position before the start is refused.
  if (target >= 0 && target <= static_cast<off_t>(0xFFFFFFFFu) && target != here) fseeko(file, target, SEEK_SET);
  return static_cast<std::uint32_t>(ftello(file));
}

bool ToolDos::FileExists(const char* path) { return files_ != nullptr && files_->FileExists(path); }

void ToolDos::SetFileDateTime(Handle handle, std::uint16_t dosTime, std::uint16_t dosDate) {
  if (files_ != nullptr && sinks_.count(handle) == 0) files_->SetFileDateTime(handle, dosTime, dosDate);
}

HandleResult ToolDos::CreateStaged(const char* path) {
  if (files_ == nullptr) return {kNoHandle, dos_error::kAccessDenied};
  ++stagedCreates;
  return files_->CreateStaged(path);
}

std::uint16_t ToolDos::Publish(Handle handle) {
  if (sinks_.count(handle) != 0 || files_ == nullptr) return 0;
  const std::uint16_t error = files_->Publish(handle);
  if (error == 0) ++publishes;
  return error;
}

void ToolDos::Discard(Handle handle) {
  if (sinks_.count(handle) == 0 && files_ != nullptr) files_->Discard(handle);
}

}  // namespace tavo::tool
