// An in-memory machine for driving whole runs in tests: files and
// directories with DOS attributes, scripted keys, the raw console bytes, a
// free-memory figure, a DOS version, and injected failures.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/dos.h"

namespace tavo::testing {

struct VirtualFile {
  std::vector<std::uint8_t> data;
  bool readOnly = false;
  bool hidden = false;
  std::uint16_t dosDate = 0;
  std::uint16_t dosTime = 0;
  std::optional<std::uint16_t> mode;  // given by SetFileMode
};

class MemoryDos final : public Dos {
 public:
  MemoryDos();
  ~MemoryDos();

  // --- What a test sets up. ---------------------------------------------
  // Paths are DOS paths as the extractor builds them ("OUT\\A.TXT"); the
  // current directory is the root, whose name is "". A directory handle
  // stands for its path: files and directories inside it are named by that
  // path, a `\` and their name (the destination "A:" by "A:" and the name).
  void AddDirectory(const std::string& path) { directories.insert(path); }
  // A symbolic link at `path`, which OpenDirectory refuses and
  // OpenDestination follows to `target` (a directory's path), or refuses
  // when it was planted (left by another user in a shared directory).
  void AddLink(const std::string& path, const std::string& target, bool planted = false) {
    links[Key(path)] = {target, planted};
  }
  VirtualFile& AddFile(const std::string& path, std::vector<std::uint8_t> data);
  void QueueKeys(const std::string& keys);
  std::uint16_t freeParagraphs = 0xA000;
  bool lendsMemory = true;  // lends the decoders' window (Dos::LentMemory)
  std::uint8_t dosVersion = 5;
  bool interactiveConsole = true;
  // A read that would cover byte `position` of `path` fails with `code`.
  struct ReadFailure {
    std::string path;
    std::uint32_t position;
    std::uint16_t code;
  };
  std::optional<ReadFailure> readFailure;
  // Writes store at most this many bytes in all; later writes come up short.
  std::optional<std::size_t> writeLimit;
  // A write fails outright with this code.
  std::optional<std::uint16_t> writeErrorCode;
  // Creating `path` fails with `code`.
  std::map<std::string, std::uint16_t> createFailures;
  // Putting the staged file at `path` fails with `code` (a file system that
  // will not replace what stands there); the staged file is gone.
  std::map<std::string, std::uint16_t> publishFailures;
  // Making the directory `path` fails with `code`.
  std::map<std::string, std::uint16_t> directoryFailures;

  // --- What a test looks at. ---------------------------------------------
  // The commands run: each with its directory, its arguments, and where
  // the console stood when it ran; each gives `commandStatus`.
  struct CommandRun {
    std::string command;
    std::string directory;
    std::vector<std::string> args;
    std::size_t consoleAt = 0;
    bool inTemporary = false;  // run while the temporary directory was entered
  };
  std::vector<CommandRun> commands;
  std::optional<std::uint8_t> commandStatus = 0;  // none: the command cannot be started
  std::optional<std::uint16_t> temporaryFailure;   // the code EnterTemporaryDirectory fails with
  int temporaryEntered = 0;
  int temporaryRemoved = 0;

  std::vector<std::uint8_t> console;  // raw DOS bytes, echoed keys included
  std::string ConsoleText() const { return std::string(console.begin(), console.end()); }
  std::map<std::string, VirtualFile> files;
  std::set<std::string> directories;
  struct Link {
    std::string target;
    bool planted;
  };
  std::map<std::string, Link> links;
  const VirtualFile* Find(const std::string& path) const;
  bool HasDirectory(const std::string& path) const;
  std::vector<std::string> destinationsOpened;  // the prefixes given to OpenDestination, in order
  std::size_t openHandles() const { return handles_.size(); }
  std::size_t keysRead = 0;
  std::size_t largestStaged = 0;  // the most bytes a staged file ever held, published or not

  // --- Dos. ---------------------------------------------------------------
  void WriteChar(std::uint8_t byte) override { console.push_back(byte); }
  // A byte that WriteChar would act on (CR, LF, TAB, BS) goes in as the
  // UTF-8 of its code-page-437 glyph, so that a test tells the two apart.
  void WriteGlyph(std::uint8_t byte) override;
  int ReadKeyEcho() override;
  bool ConsoleShowsProgress() override { return interactiveConsole; }
  std::uint8_t DosMajorVersion() override { return dosVersion; }
  BlockResult Allocate(std::uint16_t paragraphs) override;
  std::span<std::uint8_t> LentMemory() override;
  HandleResult Open(const char* path) override;
  void Close(Handle handle) override;
  CountResult Read(Handle handle, std::span<std::uint8_t> into) override;
  CountResult Write(Handle handle, std::span<const std::uint8_t> from) override;
  std::uint32_t Seek(Handle handle, SeekFrom from, std::uint32_t offset) override;
  HandleResult OpenDestination(const char* prefix) override;
  HandleResult OpenDirectory(Handle parent, const char* name) override;
  bool FileExists(Handle directory, const char* name) override;
  void SetFileDateTime(Handle handle, std::uint16_t dosTime, std::uint16_t dosDate) override;
  HandleResult CreateStaged(Handle directory, const char* name) override;
  CallResult Publish(Handle handle) override;
  void Discard(Handle handle) override;
  void SetFileMode(Handle handle, std::uint16_t mode) override;
  std::uint16_t EnterTemporaryDirectory() override;
  void RemoveTemporaryDirectory() override;
  CommandResult RunCommand(const char* command, const char* directory, Handle held, const char* const* args,
                           int count) override;

 private:
  struct OpenFile {
    std::string path;       // the file read, the final path of a staged file, or a directory's prefix
    std::uint32_t position = 0;
    bool staged = false;
    VirtualFile stagedFile;  // a staged file's contents, invisible until published
    bool directory = false;  // a directory handle: `path` is what its entries' paths begin with
  };
  static std::string Key(const std::string& path);
  bool ParentExists(const std::string& path) const;
  // The path of `name` in the directory of `handle`; nothing when the
  // handle is no directory's.
  std::optional<std::string> PathIn(Handle handle, const char* name) const;
  Handle NewHandle(OpenFile file);

  std::map<Handle, OpenFile> handles_;
  Handle nextHandle_ = 5;
  std::deque<int> keys_;
  std::vector<void*> blocks_;
  void* lent_ = nullptr;
  std::size_t written_ = 0;
};

}  // namespace tavo::testing
