// The DOS services on a POSIX system.
//
// Console bytes are DOS bytes: code page 437 is written out as UTF-8, CR LF
// becomes LF, and control bytes that a terminal would act on are shown as
// their code-page glyphs instead, so nothing read from an archive can form a
// terminal control sequence. Memory comes from an arena that the layer's
// owner gives it (the program sizes it for what its run takes). Output
// directories are descriptors, opened once and walked into one component at
// a time; output files are staged inside them beside their final name and
// moved over it on Publish, all by name relative to the directory's
// descriptor (openat, fstatat, linkat, renameat, unlinkat).
// Nothing here allocates, throws or uses iostreams.
//
// Of the extractor's sources, the layer's files are the only ones that
// include POSIX headers: the core sees the Dos interface alone, the entry in
// sfx/ this header too. (The host tool and the tests call POSIX themselves.)
// One file per service:
//   posix_console.cpp          console bytes and the key read
//   posix_files.cpp            the own file's reads, find-first, dates
//   posix_directories.cpp      output directories, links another user left
//   posix_staging.cpp          staged output files
//   posix_process.cpp          signals and the standard descriptors
//   posix_own_file.cpp         the own file's path, PATH lookup
//   posix_executable_path.cpp  the running executable's path, for the tool
//   posix_run.cpp              file modes, the temporary directory, the command
// and posix_layer.h for what they share.
#pragma once

#include <sys/types.h>

struct stat;  // the system's, from <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/dos.h"
#include "platform/first_opened.h"
#include "platform/paragraph_arena.h"

namespace tavo {

class PosixDos final : public Dos {
 public:
  // `consoleIn` gives the keys, `consoleOut` takes the console text; the
  // memory blocks come from `arena` (16-byte aligned), none without one, and
  // `lent` is the memory lent beside them.
  explicit PosixDos(int consoleIn = 0, int consoleOut = 1, std::span<std::uint8_t> arena = {},
                    std::span<std::uint8_t> lent = {})
      : consoleIn_(consoleIn), consoleOut_(consoleOut), memory_(arena), lent_(lent) {}
  ~PosixDos() { Flush(); }
  PosixDos(const PosixDos&) = delete;
  PosixDos& operator=(const PosixDos&) = delete;

  // Writes out all buffered console text, a carriage return still held back
  // (waiting to see whether a line feed follows) included.
  void Flush();

  // The overrides are inline so that the class has no key function: its
  // type information then comes with every user, also where the layer itself
  // is built without RTTI and a user is built with it (UBSan's vptr check).
  void WriteChar(std::uint8_t byte) override { WriteCharImpl(byte); }
  void WriteGlyph(std::uint8_t byte) override { WriteGlyphImpl(byte); }
  int ReadKeyEcho() override { return ReadKeyEchoImpl(); }
  bool ConsoleShowsProgress() override { return ConsoleShowsProgressImpl(); }

  std::uint8_t DosMajorVersion() override { return 5; }
  BlockResult Allocate(std::uint16_t paragraphs) override { return memory_.Allocate(paragraphs); }
  std::span<std::uint8_t> LentMemory() override { return lent_; }

  // A word that starts with `/` is a destination when it holds another `/`
  // or, unless it starts with /W or /w, names an existing directory.
  bool IsAbsoluteDestination(const char* word) override { return IsAbsoluteDestinationImpl(word); }
  bool HasDrives() override { return false; }

  // A path opened a second time must reach the file it reached the first
  // time (the program's own file is opened twice by its path): when another
  // file has been moved to that name in between, the open fails as if the
  // file were not found.
  HandleResult Open(const char* path) override { return OpenImpl(path); }
  // Closing a staged handle discards its file.
  void Close(Handle handle) override { CloseImpl(handle); }
  CountResult Read(Handle handle, std::span<std::uint8_t> into) override { return ReadImpl(handle, into); }
  CountResult Write(Handle handle, std::span<const std::uint8_t> from) override {
    return WriteImpl(handle, from);
  }
  std::uint32_t Seek(Handle handle, SeekFrom from, std::uint32_t offset) override {
    return SeekImpl(handle, from, offset);
  }
  // The destination's `\` separate directories as `/` does.
  HandleResult OpenDestination(const char* prefix) override { return OpenDestinationImpl(prefix); }
  HandleResult OpenDirectory(Handle parent, const char* name) override { return OpenDirectoryImpl(parent, name); }
  bool FileExists(Handle directory, const char* name) override { return FileExistsImpl(directory, name); }
  void SetFileDateTime(Handle handle, std::uint16_t dosTime, std::uint16_t dosDate) override {
    SetFileDateTimeImpl(handle, dosTime, dosDate);
  }

  // The staged file is `.tavo-` and eight letters in the same directory. A
  // few may be open at once in the whole process; past that the create
  // fails with kTooManyOpenFiles.
  HandleResult CreateStaged(Handle directory, const char* name) override { return CreateStagedImpl(directory, name); }
  CallResult Publish(Handle handle) override { return PublishImpl(handle); }
  void Discard(Handle handle) override { DiscardImpl(handle); }

  // The mode is set on the staged file, less the bits of the umask. The
  // temporary directory is `tavo-` and eight letters under TMPDIR (/tmp when
  // it is unset or empty); the signals that end the process remove it. The
  // command runs as `/bin/sh -c 'COMMAND "$@"' sh ARGS...` in a child
  // process; SIGINT, SIGTERM, SIGHUP and SIGQUIT sent to this program while
  // it waits are passed on to the command (one that the terminal raised has
  // reached it already), and the wait goes on until it ends.
  void SetFileMode(Handle handle, std::uint16_t mode) override { SetFileModeImpl(handle, mode); }
  std::uint16_t EnterTemporaryDirectory() override { return EnterTemporaryDirectoryImpl(); }
  void RemoveTemporaryDirectory() override { RemoveTemporaryDirectoryImpl(); }
  CommandResult RunCommand(const char* command, const char* directory, Handle held, const char* const* args,
                           int count) override {
    return RunCommandImpl(command, directory, held, args, count);
  }

 private:
  static constexpr std::size_t kConsoleBufferSize = 1024;

  void WriteCharImpl(std::uint8_t byte);
  void WriteGlyphImpl(std::uint8_t byte);
  int ReadKeyEchoImpl();
  bool ConsoleShowsProgressImpl() const;
  static bool IsAbsoluteDestinationImpl(const char* word);
  HandleResult OpenImpl(const char* path);
  static void CloseImpl(Handle handle);
  static CountResult ReadImpl(Handle handle, std::span<std::uint8_t> into);
  static CountResult WriteImpl(Handle handle, std::span<const std::uint8_t> from);
  static std::uint32_t SeekImpl(Handle handle, SeekFrom from, std::uint32_t offset);
  static HandleResult OpenDestinationImpl(const char* prefix);
  static HandleResult OpenDirectoryImpl(Handle parent, const char* name);
  static bool FileExistsImpl(Handle directory, const char* name);
  static void SetFileDateTimeImpl(Handle handle, std::uint16_t dosTime, std::uint16_t dosDate);
  static HandleResult CreateStagedImpl(Handle directory, const char* name);
  static CallResult PublishImpl(Handle handle);
  static void DiscardImpl(Handle handle);
  static void SetFileModeImpl(Handle handle, std::uint16_t mode);
  static std::uint16_t EnterTemporaryDirectoryImpl();
  static void RemoveTemporaryDirectoryImpl();
  CommandResult RunCommandImpl(const char* command, const char* directory, Handle held, const char* const* args,
                               int count);

  void Put(const char* bytes, std::size_t count);
  void Translate(std::uint8_t byte);
  void Drain();  // writes the buffer out; a held CR stays held

  int consoleIn_;
  int consoleOut_;
  bool crHeld_ = false;
  std::size_t consoleUsed_ = 0;
  char console_[kConsoleBufferSize];

  ParagraphArena memory_;
  std::span<std::uint8_t> lent_;

  FirstOpened firstOpened_;  // by device and inode
};

// What a closed pipe on the console does: the extractor does not check its
// console, so it goes on (Ignored); the tool ends quietly (Ends).
enum class BrokenPipe : std::uint8_t { Ignored, Ends };

// Installs the handlers for every catchable terminating signal (SIGINT,
// SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF,
// SIGXCPU, and SIGPIPE unless ignored): they remove every staged file still
// open, put the terminal back if a key read had changed it, and end the
// process with status 128 + the signal number. SIGXFSZ is ignored, so a
// write past the file-size limit fails as on a full disk.
void InstallSignalHandlers(BrokenPipe brokenPipe);

// Opens /dev/null on any of descriptors 0, 1 and 2 that is closed, so that
// no file the program opens later takes the place of the console.
void OpenMissingStandardDescriptors();

// The DOS error code for a failed call on the host path `path` (or nullptr)
// that left `error` in errno: a missing file (2) or directory (3), no handle
// free (4), access denied (5), or a general failure (31).
std::uint16_t DosErrorForErrno(int error, const char* path);

// Whether `entry`, a directory entry found in `directory`, is one that
// another user may have left there to redirect a write: the directory is
// one everyone may write to but only owners may delete from (sticky and
// writable by all, as /tmp), and the entry belongs neither to this process's
// user nor to the directory's owner. Such a link is never followed and such
// a file never written into or replaced, as the system itself refuses
// where it guards these directories.
bool PlantedInSharedDirectory(const struct stat& entry, const struct stat& directory);

// Opens the directory at the host path `path` ("" is the current directory)
// for the output calls of PosixDos, as OpenDestination does: symbolic links
// on the way are followed, each looked at first, and one planted in a shared
// directory is refused (kLinkRefused). With `makeMissing` the directories
// that are missing on the way are made (as `mkdir -p` would, but never
// through a planted link). The handle is closed with PosixDos::Close.
HandleResult OpenHostDirectory(const char* path, bool makeMissing = false);

// Gives the new file open at `fd`, which replaces a file of `owner` and
// `group`, that owner and group where the system lets it, as a file
// emptied and written again keeps them: root keeps both, a user a group of
// theirs; otherwise the new file stays its creator's.
void KeepOwnerAndGroup(int fd, uid_t owner, gid_t group);

// Writes the full path of the running executable, NUL-terminated, into
// `into` and gives its length; `argv0` serves where the system cannot tell.
// Gives 0 when the path does not fit.
std::size_t OwnExecutablePath(const char* argv0, std::span<char> into);

// The same from `argv0` alone: a name without a slash is looked up in PATH
// the way exec looked it up.
std::size_t ExecutableNamedBy(const char* argv0, std::span<char> into);

// The path under which the extractor reads its own file, NUL-terminated in
// `into`, and its length; 0 when it does not fit. On Linux that is
// /proc/self/exe, which reaches the running file itself also when its name
// has since been removed or given to another file; started through the
// dynamic loader, or without /proc, the path it was started from; elsewhere
// the full path found from `argv0`.
std::size_t OwnFileToRead(const char* argv0, std::span<char> into);

}  // namespace tavo
