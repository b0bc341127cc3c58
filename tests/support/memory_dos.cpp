/*
 * Plays a DOS machine in memory: files, directories and links are found by upper-case path, and
 * handles_ maps each open handle to a file being read, a staged file or a directory. Output goes
 * through CreateStaged and Write, and becomes visible in `files` only with Publish; Discard or
 * Close drops it. Directory handles carry a path prefix, to which PathIn adds the entry's name.
 * Failures a test has set up are reported by the calls they concern.
 */
#include "support/memory_dos.h"

#include "platform/cp437.h"

#include "expand/block_pump.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

namespace tavo::testing {

// ParentExists looks for the root under this name; with it, opening a missing "A.TXT" gives
// kFileNotFound, not kPathNotFound.
MemoryDos::MemoryDos() { directories.insert(""); }

MemoryDos::~MemoryDos() {
  // The lent memory is in this list too, so it needs no separate free.
  for (void* b : blocks_) std::free(b);
}

// DOS names are case-insensitive: files are kept under their upper-case path.
std::string MemoryDos::Key(const std::string& path) {
  std::string k = path;
  // toupper is undefined for negative values, which a plain char above 0x7F may have.
  for (char& c : k) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return k;
}

VirtualFile& MemoryDos::AddFile(const std::string& path, std::vector<std::uint8_t> data) {
  // Adding a path again replaces the data but keeps the entry's attributes and date.
  VirtualFile& f = files[Key(path)];
  f.data = std::move(data);
  return f;
}

const VirtualFile* MemoryDos::Find(const std::string& path) const {
  auto it = files.find(Key(path));
  return it == files.end() ? nullptr : &it->second;
}

void MemoryDos::QueueKeys(const std::string& keys) {
  // The cast keeps bytes above 0x7F positive, so no key can look like the -1 that means an empty
  // queue.
  for (char c : keys) keys_.push_back(static_cast<unsigned char>(c));
}

int MemoryDos::ReadKeyEcho() {
  if (keys_.empty()) return -1;
  int key = keys_.front();
  keys_.pop_front();
  ++keysRead;
  console.push_back(static_cast<std::uint8_t>(key));
  return key;
}

std::span<std::uint8_t> MemoryDos::LentMemory() {
  if (!lendsMemory) return {};
  // Allocated on first use and the same block afterwards, with whatever the last user left in it.
  // It does not count against freeParagraphs.
  if (lent_ == nullptr) {
    lent_ = std::aligned_alloc(16, kLentMemorySize);
    std::memset(lent_, 0x5A, kLentMemorySize);
    blocks_.push_back(lent_);
  }
  return {static_cast<std::uint8_t*>(lent_), kLentMemorySize};
}

BlockResult MemoryDos::Allocate(std::uint16_t paragraphs) {
  // As in DOS, a refusal reports what is free: with 0xA000 paragraphs (640 KB) left, asking for
  // 0xB000 returns null and 0xA000.
  if (paragraphs > freeParagraphs) return {nullptr, freeParagraphs};
  freeParagraphs = static_cast<std::uint16_t>(freeParagraphs - paragraphs);
  // A request for 0 paragraphs still gets 16 bytes, as a zero-size allocation might return null.
  std::size_t size = std::max<std::size_t>(static_cast<std::size_t>(paragraphs) * 16, 16);
  void* b = std::aligned_alloc(16, size);
  std::memset(b, 0x5A, size);  // memory is never handed out clean
  blocks_.push_back(b);
  return {static_cast<std::uint8_t*>(b), 0};
}

bool MemoryDos::HasDirectory(const std::string& path) const {
  if (path.empty() || path.back() == ':') return true;  // the root, a drive's current directory
  for (std::string d : directories) {
    // An entry added as "OUT\" matches "OUT". Only the entry is trimmed, hence the loop's copy;
    // `path` must come without the backslash.
    if (!d.empty() && d.back() == '\\') d.pop_back();
    if (Key(d) == Key(path)) return true;
  }
  return false;
}

std::optional<std::string> MemoryDos::PathIn(Handle handle, const char* name) const {
  auto h = handles_.find(handle);
  if (h == handles_.end() || !h->second.directory) return std::nullopt;
  // The prefix already ends as it should: "OUT\" gives "OUT\A.TXT", and "A:" gives "A:A.TXT".
  return h->second.path + name;
}

bool MemoryDos::ParentExists(const std::string& path) const {
  std::size_t slash = path.find_last_of("\\");
  std::string parent = slash == std::string::npos ? "" : path.substr(0, slash);
  if (!parent.empty() && parent.back() == ':') parent.clear();  // a drive's current directory
  for (const std::string& d : directories)
    if (Key(d) == Key(parent)) return true;
  return false;
}

Handle MemoryDos::NewHandle(OpenFile file) {
  Handle h = nextHandle_++;
  handles_[h] = std::move(file);
  return h;
}

HandleResult MemoryDos::Open(const char* path) {
  auto it = files.find(Key(path));
  if (it == files.end()) return {kNoHandle, ParentExists(path) ? dos_error::kFileNotFound : dos_error::kPathNotFound};
  // The handle keeps the path, not the data, so reads see the file as it stands at that moment.
  return {NewHandle(OpenFile{Key(path), 0, false, {}, false}), 0};
}

void MemoryDos::Close(Handle handle) { handles_.erase(handle); }

CountResult MemoryDos::Read(Handle handle, std::span<std::uint8_t> into) {
  auto h = handles_.find(handle);
  if (h == handles_.end() || h->second.directory) return {0, dos_error::kInvalidHandle};
  const VirtualFile& f = files[h->second.path];
  std::uint32_t pos = h->second.position;
  // With a failure at byte 600, a 512-byte read from 0 succeeds and one from 512 fails whole,
  // leaving the position alone. A failure position beyond the file's end never triggers.
  if (readFailure && Key(readFailure->path) == h->second.path && !into.empty() &&
      readFailure->position >= pos && readFailure->position < pos + into.size() &&
      readFailure->position < f.data.size())
    return {0, readFailure->code};
  std::size_t n = pos >= f.data.size() ? 0 : std::min(into.size(), f.data.size() - pos);
  std::copy_n(f.data.begin() + pos, n, into.begin());
  h->second.position = static_cast<std::uint32_t>(pos + n);
  return {static_cast<std::uint16_t>(n), 0};
}

CountResult MemoryDos::Write(Handle handle, std::span<const std::uint8_t> from) {
  auto h = handles_.find(handle);
  if (h == handles_.end() || !h->second.staged) return {0, dos_error::kAccessDenied};
  if (writeErrorCode) return {0, *writeErrorCode};
  std::size_t n = from.size();
  // The limit covers all files together: with a limit of 100 and 90 written, a write of 20 stores
  // 10 and returns 10 with no error code, like a full disk.
  if (writeLimit) n = std::min(n, *writeLimit > written_ ? *writeLimit - written_ : 0);
  written_ += n;
  std::vector<std::uint8_t>& data = h->second.stagedFile.data;
  std::uint32_t pos = h->second.position;
  // Writing beyond the end after a seek fills the gap with zeros.
  if (data.size() < pos + n) data.resize(pos + n);
  largestStaged = std::max(largestStaged, data.size());
  std::copy_n(from.begin(), n, data.begin() + pos);
  h->second.position = static_cast<std::uint32_t>(pos + n);
  return {static_cast<std::uint16_t>(n), 0};
}

std::uint32_t MemoryDos::Seek(Handle handle, SeekFrom from, std::uint32_t offset) {
  auto h = handles_.find(handle);
  if (h == handles_.end()) return 0;
  // A relative offset is read as signed, so 0xFFFFFFFC moves back 4. The 64-bit sum cannot wrap,
  // and a target out of range leaves the position unchanged.
  std::int64_t target = from == SeekFrom::Start
                            ? static_cast<std::int64_t>(offset)
                            : static_cast<std::int64_t>(h->second.position) + static_cast<std::int32_t>(offset);
  if (target >= 0 && target <= 0xFFFFFFFFll) h->second.position = static_cast<std::uint32_t>(target);
  return h->second.position;
}

HandleResult MemoryDos::OpenDestination(const char* prefix) {
  // Recorded before any check, so refused prefixes are listed too.
  destinationsOpened.push_back(prefix);
  std::string dir = prefix;
  if (!dir.empty() && dir.back() == '\\') dir.pop_back();
  // Entries are named as the extractor names them: the prefix and a name.
  std::string entries = prefix;
  // Up to eight links are followed and a ninth is refused, which also ends a circle of links.
  // Names then build on the target's path instead of the given prefix.
  for (int hops = 0; links.count(Key(dir)) != 0; ++hops) {
    const Link& link = links.at(Key(dir));
    if (link.planted) return {kNoHandle, dos_error::kLinkRefused};
    if (hops == 8) return {kNoHandle, dos_error::kPathNotFound};
    dir = link.target;
    entries = dir + "\\";
  }
  if (!HasDirectory(dir)) return {kNoHandle, dos_error::kPathNotFound};
  OpenFile directory;
  directory.path = entries;
  directory.directory = true;
  return {NewHandle(std::move(directory)), 0};
}

HandleResult MemoryDos::OpenDirectory(Handle parent, const char* name) {
  const std::optional<std::string> path = PathIn(parent, name);
  if (!path) return {kNoHandle, dos_error::kInvalidHandle};
  // All refusals come before the insert, so a failed call creates no directory. An injected
  // failure applies even to a directory that exists.
  if (links.count(Key(*path)) != 0) return {kNoHandle, dos_error::kLinkRefused};
  if (files.count(Key(*path)) != 0) return {kNoHandle, dos_error::kAccessDenied};
  if (auto it = directoryFailures.find(Key(*path)); it != directoryFailures.end()) return {kNoHandle, it->second};
  if (!HasDirectory(*path)) directories.insert(*path);
  OpenFile directory;
  directory.path = *path + "\\";
  directory.directory = true;
  return {NewHandle(std::move(directory)), 0};
}

bool MemoryDos::FileExists(Handle directory, const char* name) {
  const std::optional<std::string> path = PathIn(directory, name);
  return path && files.count(Key(*path)) != 0;
}

void MemoryDos::SetFileDateTime(Handle handle, std::uint16_t dosTime, std::uint16_t dosDate) {
  auto h = handles_.find(handle);
  if (h == handles_.end() || h->second.directory) return;
  VirtualFile& f = h->second.staged ? h->second.stagedFile : files[h->second.path];
  f.dosDate = dosDate;
  f.dosTime = dosTime;
}

HandleResult MemoryDos::CreateStaged(Handle directory, const char* name) {
  const std::optional<std::string> path = PathIn(directory, name);
  if (!path) return {kNoHandle, dos_error::kInvalidHandle};
  std::string key = Key(*path);
  // The failure maps are searched by upper-case key, so tests must enter their paths in upper
  // case.
  if (auto it = createFailures.find(key); it != createFailures.end()) return {kNoHandle, it->second};
  for (const std::string& d : directories)
    if (Key(d) == key) return {kNoHandle, dos_error::kAccessDenied};
  if (auto it = files.find(key); it != files.end() && it->second.readOnly) return {kNoHandle, dos_error::kAccessDenied};
  // A file already at this path stays as it is until Publish.
  return {NewHandle(OpenFile{key, 0, true, {}, false}), 0};
}

void MemoryDos::WriteGlyph(std::uint8_t byte) {
  if (byte != '\r' && byte != '\n' && byte != '\t' && byte != '\b') {
    console.push_back(byte);
    return;
  }
  // Three bytes suffice for these glyphs: CR's, U+266A, becomes E2 99 AA.
  char utf8[3];
  const std::size_t n = EncodeUtf8(kGlyphs[byte], utf8);
  console.insert(console.end(), utf8, utf8 + n);
}

CallResult MemoryDos::Publish(Handle handle) {
  auto h = handles_.find(handle);
  if (h == handles_.end() || !h->second.staged) return dos_error::kInvalidHandle;
  if (auto f = publishFailures.find(h->second.path); f != publishFailures.end()) {
    // The staged contents go with the handle, while a file already at the path is untouched.
    handles_.erase(h);
    return f->second;
  }
  // The whole entry is replaced, attributes and date included. The move must precede the erase,
  // which destroys the path and contents it uses.
  files[h->second.path] = std::move(h->second.stagedFile);
  handles_.erase(h);
  return 0;
}

void MemoryDos::Discard(Handle handle) { handles_.erase(handle); }

void MemoryDos::SetFileMode(Handle handle, std::uint16_t mode) {
  auto h = handles_.find(handle);
  if (h != handles_.end() && h->second.staged) h->second.stagedFile.mode = mode;
}

std::uint16_t MemoryDos::EnterTemporaryDirectory() {
  if (temporaryFailure) return *temporaryFailure;
  ++temporaryEntered;
  return 0;
}

void MemoryDos::RemoveTemporaryDirectory() { ++temporaryRemoved; }

Dos::CommandResult MemoryDos::RunCommand(const char* command, const char* directory, Handle, const char* const* args,
                                         int count) {
  // Recorded before commandStatus is looked at, so a command that cannot start is listed too. The
  // arguments are copied, so the record does not depend on the caller's pointers.
  CommandRun run{command, directory, {}, console.size(), temporaryEntered > temporaryRemoved};
  for (int i = 0; i < count; ++i) run.args.emplace_back(args[i]);
  commands.push_back(run);
  if (!commandStatus) return {false, 0, dos_error::kAccessDenied};
  return {true, *commandStatus, 0};
}

}  // namespace tavo::testing
