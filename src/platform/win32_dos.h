// The DOS services on Windows, through the wide-character Win32 API.
//
// Console bytes are DOS bytes: on a console they are written with
// WriteConsoleW as the Unicode characters of code page 437 (control bytes
// that a console would act on, other than CR, LF, TAB and BS, show as their
// glyphs); to a file or a pipe they go out as UTF-8, line breaks staying CR
// LF. The destination is a directory handle, opened once by the path the
// user typed (UTF-8; the `\\?\` form where it is too long for the plain
// API); every member directory, output file and existence test is named
// inside such a handle by the native API's relative opens (NtCreateFile
// with a root directory), and files are moved into place by a rename that
// names the same handle. Memory comes from an arena the program gives;
// output files are staged beside their final name and moved over it on
// Publish.
// Nothing here allocates, throws or uses iostreams.
//
// Of the extractor's sources, the layer's files and the entry in sfx/ (its
// wide command line and standard handles) are the only ones that include
// <windows.h>: the core sees the Dos interface alone. (The host tool and the
// tests call Win32 themselves.) One file per service:
//   win32_console.cpp   console bytes and the key read
//   win32_paths.cpp     wide and long paths, unsafe names, DOS error codes
//   win32_files.cpp     the handle table, the own file's reads, file times
//   win32_directories.cpp  output directories, names inside them, find-first
//   win32_staging.cpp   staged output files
//   win32_process.cpp   the console control handler
//   win32_own_file.cpp  the running executable's path
// and win32_layer.h for what they share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/dos.h"
#include "platform/first_opened.h"
#include "platform/paragraph_arena.h"

struct _TIME_ZONE_INFORMATION;  // the system's, from <windows.h>

namespace tavo {

class Win32Dos final : public Dos {
 public:
  // `consoleIn` gives the keys and `consoleOut` takes the console text; both
  // are Win32 handles, and either may be null (or INVALID_HANDLE_VALUE): no
  // keys, then, or text that goes nowhere. The memory blocks come from
  // `arena` (16-byte aligned), none without one, and `lent` is the memory
  // lent beside them.
  Win32Dos(void* consoleIn, void* consoleOut, std::span<std::uint8_t> arena = {}, std::span<std::uint8_t> lent = {});
  ~Win32Dos() { Flush(); }
  Win32Dos(const Win32Dos&) = delete;
  Win32Dos& operator=(const Win32Dos&) = delete;

  // Writes out all buffered console text.
  void Flush();

  void WriteChar(std::uint8_t byte) override;
  void WriteGlyph(std::uint8_t byte) override;
  int ReadKeyEcho() override;
  // Whether this process is the only one on its console and both its keys
  // and its text are that console's (EndsWithKeyPress).
  bool AloneOnConsole();
  // Waits until a key is pressed on the console (a modifier key alone does
  // not count), echoing nothing; at once without a console. Ctrl-C is such
  // a key here, not a break.
  void WaitForKey();
  bool ConsoleShowsProgress() override { return outIsConsole_; }

  std::uint8_t DosMajorVersion() override { return 5; }
  BlockResult Allocate(std::uint16_t paragraphs) override { return memory_.Allocate(paragraphs); }
  std::span<std::uint8_t> LentMemory() override { return lent_; }

  // `path` is the host's own path of a file, as the system gave it, in
  // UTF-8.
  HandleResult Open(const char* path) override;
  // Reads of the files Open gives end at `end`, as if the files ended
  // there: a signed self-extractor's archive ends where its signature
  // begins.
  void EndReadsAt(std::uint32_t end) { readEnd_ = end; }
  // Closing a staged handle discards its file.
  void Close(Handle handle) override;
  CountResult Read(Handle handle, std::span<std::uint8_t> into) override;
  CountResult Write(Handle handle, std::span<const std::uint8_t> from) override;
  std::uint32_t Seek(Handle handle, SeekFrom from, std::uint32_t offset) override;
  // The destination's `/` separate directories as `\` does; a drive alone
  // is that drive's current directory. Links on its path are followed.
  HandleResult OpenDestination(const char* prefix) override;
  // A name that is a reparse point (a symbolic link, a junction) is never
  // followed: kLinkRefused.
  HandleResult OpenDirectory(Handle parent, const char* name) override;
  bool FileExists(Handle directory, const char* name) override;
  // The header's DOS date and time are local time, read as
  // FileTimeOfDosStamp reads them.
  void SetFileDateTime(Handle handle, std::uint16_t dosTime, std::uint16_t dosDate) override;

  // The staged file is `.tavo-` and eight letters, hidden, in the
  // directory; Publish gives it the attributes the earlier file had
  // (hidden, system, archive) and renames it over the name, inside the
  // same directory handle. A few may be open at once in the whole process.
  HandleResult CreateStaged(Handle directory, const char* name) override;
  CallResult Publish(Handle handle) override;
  void Discard(Handle handle) override;

  // A member name (code page 437) that Windows would take for something
  // else: a device (CON, PRN, AUX, NUL, COM1-9, LPT1-9, CONIN$, CONOUT$,
  // with any extension), or a name ending in a dot or a blank, which
  // Windows drops.
  bool NameIsUnsafeOnHost(const char* name) override;
  // On Windows `/` starts a switch, as on DOS, and destinations may name
  // drives.
  bool IsAbsoluteDestination(const char*) override { return false; }
  bool HasDrives() override { return true; }

 private:
  static constexpr std::size_t kConsoleUnits = 512;

  // Buffers a character: as it is for the console, in UTF-8 for a file or
  // a pipe.
  void Put(char16_t unit);
  void Drain();

  void* in_;
  void* out_;
  bool outIsConsole_ = false;
  std::size_t used_ = 0;
  wchar_t wide_[kConsoleUnits];
  char narrow_[kConsoleUnits * 3];

  ParagraphArena memory_;
  std::span<std::uint8_t> lent_;

  FirstOpened firstOpened_;  // by volume serial number and file index
  std::uint32_t readEnd_ = kLastPosition;
};

// Whether a program ends by asking for a key before its console goes away:
// only when that console was made for it alone, as Explorer makes one for a
// console program it starts (the console's list of processes holds this
// one only), and both the keys and the text are the console's. Started
// from a console that others share (cmd.exe, a terminal) or with a stream
// redirected, it ends at once.
constexpr bool EndsWithKeyPress(unsigned long consoleProcesses, bool keysFromConsole, bool textToConsole) {
  return consoleProcesses == 1 && keysFromConsole && textToConsole;
}

// Installs the console control handler: Ctrl-C, Ctrl-Break, closing the
// console window, logging off and shutting down remove every staged file
// still open, restore the console's input mode if a key read had changed
// it, and end the process with STATUS_CONTROL_C_EXIT.
void InstallCtrlHandler();

// Opens the directory at `path` (UTF-8; "" is the current directory) for
// the output calls of Win32Dos, as OpenDestination does; `makeMissing`
// makes the directories missing on the way. The handle is closed with
// Win32Dos::Close.
HandleResult OpenHostDirectory(const char* path, bool makeMissing = false);

// The path for the wide-character API. `hostPath` is UTF-8 throughout; an
// output path is UTF-8 up to its last `\` or `:`, then a member name in
// code page 437. A path whose full form is too long for the plain API is
// given in its `\\?\` form (`\\?\UNC\` for a share). Gives the length in
// units without the NUL, or 0 when it does not fit in `into`.
std::size_t WidePath(const char* path, bool hostPath, std::span<wchar_t> into);

// The `\\?\` form of a full path (`C:\dir\name`, `\\server\share\name`);
// gives its length, or 0 when it does not fit.
std::size_t LongPathForm(const wchar_t* full, std::span<wchar_t> into);

// The DOS error code for a failed Win32 call that left `error`.
std::uint16_t DosErrorForWin32(unsigned long error);
// The errno value that says the same as the Win32 error `error`, for the
// host's reason beside the DOS code; EIO for one without its like.
int HostErrorForWin32(unsigned long error);

// A file time counts 100-nanosecond units from 1601-01-01, UTC.
inline constexpr std::int64_t kFileTimeTicksPerSecond = 10000000;
inline constexpr std::int64_t kFileTimeSecondsBefore1970 = 11644473600;

// The file time (100-nanosecond units since 1601, UTC) of a header's DOS
// date and time read as a reading of the clock of `zone`, the system's when
// null. Every field counts as stored: one past its range carries into the
// next, as a calendar counts on (month 13 is January of the next year, June
// 31 is July 1, hour 24 the next day's midnight, date 0 is 1979-11-30). An
// hour the clocks skip is read as the clock showed it before it went
// forward, an hour they show twice as its first showing.
std::uint64_t FileTimeOfDosStamp(std::uint16_t dosTime, std::uint16_t dosDate,
                                 const _TIME_ZONE_INFORMATION* zone = nullptr);

// Writes the full path of the running executable, in UTF-8 and
// NUL-terminated, into `into`; gives its length, 0 when it does not fit.
std::size_t OwnExecutablePath(std::span<char> into);

}  // namespace tavo
