// The host services the tool takes from the POSIX layer, on Windows, under
// the same names: the tool's sources call them alike on both.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/win32_dos.h"

namespace tavo {

// What a closed pipe does to the tool: on Windows a failed write is
// reported where it happens, whichever is asked for.
enum class BrokenPipe : std::uint8_t { Ignored, Ends };

// Ctrl-C, Ctrl-Break and closing the console remove the staged files of an
// extraction and end the run (the Win32 layer's control handler).
void InstallSignalHandlers(BrokenPipe brokenPipe);

// The standard streams carry bytes as they are, without the C runtime's
// CR LF translation: the tool's text ends its lines in CR LF itself
// (PutText), and member data goes out untouched. (A missing standard
// handle needs nothing on Windows: files the tool opens never take its
// place.)
void OpenMissingStandardDescriptors();

// The tool's strings are UTF-8 on Windows as elsewhere: its command line,
// its paths, its text. These convert to and from the system's UTF-16; text
// that is not UTF-8 (a byte of a member name that came through as it is)
// gives U+FFFD where it fails.
std::wstring WideText(const std::string& utf8);
std::string Utf8Text(const wchar_t* wide);
std::string Utf8Text(const std::wstring& wide);

// The arguments of `wmain`, in UTF-8.
std::vector<std::string> Utf8Arguments(int argc, wchar_t** argv);

// The directory for temporary files (TEMP, TMP, as the system tells it),
// in UTF-8, ending in a backslash; "." where it cannot tell.
std::string TemporaryDirectory();

// The DOS error code for a failed C runtime call on `path` (or nullptr)
// that left `error` in errno.
std::uint16_t DosErrorForErrno(int error, const char* path);

// Writes UTF-8 `text` to `stream` as its characters when the stream is a
// console, whose code page would show other ones for its bytes; false, with
// nothing written, when it is not a console.
bool WriteToConsole(std::FILE* stream, const std::string& text);

// The layer that writes extracted files: keys from standard input, its
// console text (the overwrite question's echo) to standard error.
std::unique_ptr<Win32Dos> MakeExtractionLayer();

// The full path of the running program, as the Win32 layer finds it, in
// UTF-8, or 0; `argv0` is not needed on Windows.
std::size_t OwnExecutablePath(const char* argv0, std::span<char> into);

// The local time of `when` in the system's zone, by its rule for that date,
// as the extractor reads a header's date back (the C runtime's localtime
// would take TZ instead, where it is set, in a form of its own). False
// where the system cannot tell.
bool SystemLocalTime(std::time_t when, std::tm& local);

// The last-write time of the file open on `fd`, in seconds since 1970, as
// the system keeps it, or `fallback` where it cannot tell (the C runtime's
// own stat gives the time of the call for a file dated past 2106).
std::time_t LastWriteTime(int fd, std::time_t fallback);

// A file as the system tells it apart from every other: its volume's serial
// number and its index on that volume, the same through every name, link
// and spelling that reaches it.
struct FileIdentity {
  std::uint32_t volume = 0;
  std::uint64_t index = 0;
  bool operator==(const FileIdentity&) const = default;
};

// The identity of the file `path` reaches, through links, or nothing where
// it cannot be opened to ask (a device, a missing file).
std::optional<FileIdentity> FileIdentityOf(const std::string& path);

// FILE operands as a Windows program takes them: cmd.exe hands `*` and `?`
// over as typed, and no Windows file name holds either. An operand with them
// in its last part stands for the files that match it (not directories, nor
// hidden or system files, as `copy` and `dir` go), in name order; one that
// matches nothing stays as it is, to be named as missing.
std::vector<std::string> ExpandFileWildcards(const std::vector<std::string>& operands);

}  // namespace tavo
