// The operating-system services the extractor stands on, in the terms of the
// DOS calls it was written for: byte console output, echoed key input, files
// with 32-bit positions, find-first by name, file date and time, memory in
// 16-byte paragraphs, the own path through an environment block; and, beyond
// DOS, output directories held open, in which every output file is made.
//
// Four implementations: the POSIX layer (posix_dos.h), the Win32 layer
// (win32_dos.h), the in-memory machine of the tests
// (tests/support/memory_dos.h) and the host tool's layer (tools/tool_dos.h).
// Errors come back as a DOS error code; the callers decide what to print.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace tavo {

using Handle = std::uint16_t;
inline constexpr Handle kNoHandle = 0xFFFF;

// DOS error codes the core and the layers use.
namespace dos_error {
inline constexpr std::uint16_t kFileNotFound = 2;
inline constexpr std::uint16_t kPathNotFound = 3;
inline constexpr std::uint16_t kTooManyOpenFiles = 4;
inline constexpr std::uint16_t kAccessDenied = 5;
inline constexpr std::uint16_t kInvalidHandle = 6;
inline constexpr std::uint16_t kInvalidDrive = 15;
inline constexpr std::uint16_t kReadFault = 100;
inline constexpr std::uint16_t kWriteFault = 101;  // the extractor's own: a short write
// The layers' own: a symbolic link that is not followed (a directory of a
// member's path that is one, or a destination reached through a link that
// another user left in a shared directory). Never a DOS code.
inline constexpr std::uint16_t kLinkRefused = 0x105;
}  // namespace dos_error

// Beside each DOS code a layer gives the host's own reason where it knows
// one: `hostError`, an errno value (the Windows layer gives the errno value
// of its Win32 error), so that a caller that speaks the host's language can
// say why ("Permission denied", "No space left on device") where DOS has
// only a class. 0 where there is none. The extractor speaks DOS and never
// reads it.
struct HandleResult {
  Handle handle = kNoHandle;  // kNoHandle on failure
  std::uint16_t error = 0;    // DOS error code when handle is kNoHandle
  int hostError = 0;
};

struct CountResult {
  std::uint16_t count = 0;  // bytes moved
  std::uint16_t error = 0;  // nonzero: the call failed, count is 0
  // Also set beside a short count that a full disk gave (error 0), for the
  // write that then failed.
  int hostError = 0;
};

// What a call that gives nothing else gives: 0 or a DOS error code, and the
// host's reason beside it. It reads as its DOS code wherever a code is
// wanted, so a layer gives a code alone as it is.
struct CallResult {
  std::uint16_t error = 0;
  int hostError = 0;

  constexpr CallResult(std::uint16_t code = 0, int host = 0) : error(code), hostError(host) {}
  constexpr operator std::uint16_t() const { return error; }
};

struct BlockResult {
  std::uint8_t* block = nullptr;  // 16-byte aligned; nullptr on failure
  std::uint16_t largestFree = 0;  // on failure: the largest free block, paragraphs
};

enum class SeekFrom : std::uint8_t { Start = 0, Current = 1 };

// Positions are 32-bit: a file of 4 GiB or more is seen as if it ended at
// the last position, and a position reckoned past it stays there, so that
// no walk through a file can wrap around to its start.
inline constexpr std::uint32_t kLastPosition = 0xFFFFFFFFu;
constexpr std::uint32_t PositionPlus(std::uint32_t position, std::uint32_t count) {
  return count > kLastPosition - position ? kLastPosition : position + count;
}

// The program's own start-up data, as a program segment prefix carries it.
struct ProgramStart {
  // The command tail: the text after the program name, ended by a carriage
  // return (0x0D). Never longer than `kCommandTailMax` bytes with its CR.
  const std::uint8_t* commandTail = nullptr;
  // The environment block: NUL-terminated strings, an empty string, a 16-bit
  // count, then the NUL-terminated full path of the running program.
  const std::uint8_t* environment = nullptr;
  // Where the host hands a program its arguments one by one, they are read
  // as words instead of the command tail: an argument holding blanks is one
  // word. The tail then only serves the length check. Null on DOS.
  const char* const* words = nullptr;
  int wordCount = 0;
};

// Implementations are used by reference and never deleted through this
// interface, so it has no virtual destructor: the extractor then needs no
// operator delete and links without the C++ runtime library.
class Dos {
 protected:
  ~Dos() = default;

 public:

  // Console.
  virtual void WriteChar(std::uint8_t byte) = 0;
  // Writes the character code page 437 has for `byte`, also where WriteChar
  // would act on it (CR, LF, TAB, BS): names are shown so, and the file a
  // member becomes is named with the same characters, so that no name can
  // move the cursor and the console shows the file's name. A console that
  // has no such characters writes the byte as WriteChar does.
  virtual void WriteGlyph(std::uint8_t byte) { WriteChar(byte); }
  // Reads one key and echoes it. Gives -1 when the input has ended (nothing
  // is echoed then); the caller takes that as "no".
  virtual int ReadKeyEcho() = 0;
  // False when the console is a log or a pipe, where a bar drawn with
  // backspaces would only leave debris; the progress bar is then not drawn.
  virtual bool ConsoleShowsProgress() = 0;

  virtual std::uint8_t DosMajorVersion() = 0;

  // Memory in paragraphs of 16 bytes. A request that cannot be met gives
  // nullptr and the largest block that could be had.
  virtual BlockResult Allocate(std::uint16_t paragraphs) = 0;
  // Memory the host lends beside the DOS blocks, for the decoders' own use
  // (the LZW decoder's window of recent output). It is not DOS memory: the
  // work area and the buffers are sized as they would be without it. Empty
  // when the host lends none.
  virtual std::span<std::uint8_t> LentMemory() = 0;

  // Host conventions, where they differ from DOS. Whether a command-line
  // word that starts with `/` names a destination (an absolute path of the
  // host) rather than a switch; whether destinations may name a drive
  // (`X:`); whether the host would store a member name as something else
  // (a device, a name it trims), so that it must be refused as unsafe.
  virtual bool IsAbsoluteDestination(const char* word) {
    (void)word;
    return false;
  }
  virtual bool HasDrives() { return true; }
  virtual bool NameIsUnsafeOnHost(const char* name) {
    (void)name;
    return false;
  }

  // Files. `Open` serves the program's own file only, and takes its path as
  // the system gave it, unchanged.
  virtual HandleResult Open(const char* path) = 0;  // read-only
  // Closes a file, or a directory opened below.
  virtual void Close(Handle handle) = 0;
  virtual CountResult Read(Handle handle, std::span<std::uint8_t> into) = 0;
  virtual CountResult Write(Handle handle, std::span<const std::uint8_t> from) = 0;
  // Gives the new position. Offsets from the current position are signed,
  // as DOS takes them; a position before the start of the file is refused
  // and leaves the position where it was.
  virtual std::uint32_t Seek(Handle handle, SeekFrom from, std::uint32_t offset) = 0;

  // Output directories. The destination is looked up by its path once, when
  // the run starts, and the directories below it that member paths add are
  // each looked up inside the one above; every output file is then made,
  // tested for, dated and put in place inside such a directory, by name,
  // never through a path again. A directory on the destination's path that
  // is renamed, or swapped for a link, while the run goes on cannot send a
  // later file anywhere else.
  //
  // `OpenDestination` opens the destination as the extractor holds it: ""
  // for the current directory, or the user's spelling ending in `\` or `:`
  // (DestPrefix). Symbolic links on its path are followed, except one that
  // another user left in a directory shared by all (sticky and writable by
  // everyone, as /tmp), which is refused with kLinkRefused. A missing
  // destination, or a file in its place, fails with kPathNotFound.
  virtual HandleResult OpenDestination(const char* prefix) = 0;
  // The directory `name` (one component, code page 437) inside `parent`,
  // a directory handle of these calls; made when missing. A symbolic link
  // (or another kind of redirection the host has) at the name is never
  // followed: kLinkRefused. Anything else there fails as a create would.
  virtual HandleResult OpenDirectory(Handle parent, const char* name) = 0;

  // The output calls take a directory handle of the calls above, which must
  // stay open while they use it, and a member's name (code page 437), which
  // names an entry directly inside it.
  //
  // Find-first with attributes 7: plain, read-only, hidden and system files
  // are found (a link at the name counts as a file); directories never.
  virtual bool FileExists(Handle directory, const char* name) = 0;
  virtual void SetFileDateTime(Handle handle, std::uint16_t dosTime, std::uint16_t dosDate) = 0;

  // Output files are staged: `CreateStaged` fails as a create of the name
  // would (a read-only file, a directory of that name) but writes a new file
  // beside it, invisible under the name; it takes the permissions of a file
  // it will replace. `Publish` closes the handle and moves the file over the
  // name in one step (a link there is replaced, never followed); `Discard`
  // closes and removes it, leaving any earlier file at the name as it was.
  // Publish gives 0 or a DOS error code; a file that another process put at
  // the name while the member expanded (where nothing stood when it was
  // staged) is kept, and Publish fails with kAccessDenied and EEXIST.
  virtual HandleResult CreateStaged(Handle directory, const char* name) = 0;
  virtual CallResult Publish(Handle handle) = 0;
  virtual void Discard(Handle handle) = 0;

  // Services a self-extractor made for shipping software uses; a host
  // without them keeps these defaults.

  // Gives the staged file at `handle` the permission bits `mode` (the low
  // nine count; set-id and sticky bits never), less those the user's file
  // creation mask takes away. Nothing where files have no such bits.
  virtual void SetFileMode(Handle handle, std::uint16_t mode) {
    (void)handle;
    (void)mode;
  }

  // Makes a new directory that only this user may enter (under the host's
  // directory for temporary files) and makes it the current directory, so
  // that the output paths of an empty destination land in it. A signal
  // that ends the process removes it with all it holds, as
  // RemoveTemporaryDirectory does. Gives 0 or a DOS error code.
  virtual std::uint16_t EnterTemporaryDirectory() { return dos_error::kAccessDenied; }
  // Leaves the directory that EnterTemporaryDirectory made and removes it,
  // with everything in it, without following a link out of it.
  virtual void RemoveTemporaryDirectory() {}

  // Runs `command`, trusted text of the archive's maker, through the host's
  // shell in the directory that the DOS path `directory` names ("" for the
  // current one), with `args` as the command's further arguments: they are
  // handed over as they are, never parsed by the shell. Console text
  // printed so far goes out first. Waits for the command to end; a signal
  // meant for this program reaches the command, and this program goes on
  // until the command has ended.
  struct CommandResult {
    bool ran = false;         // false: it could not be started (`error`)
    std::uint8_t status = 0;  // its exit status; 128 + the signal that ended it
    std::uint16_t error = 0;
  };
  virtual CommandResult RunCommand(const char* command, const char* directory, Handle held,
                                   const char* const* args, int count) {
    (void)command;
    (void)directory;
    (void)held;
    (void)args;
    (void)count;
    return {false, 0, dos_error::kAccessDenied};
  }
};

inline constexpr std::size_t kCommandTailMax = 127;  // 126 characters and the CR
// The longest command a self-extractor runs after extraction, in bytes.
inline constexpr std::size_t kLongestCommand = 1000;

}  // namespace tavo
