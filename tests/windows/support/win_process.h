// Process-level test helpers for Windows: files by wide path (long ones
// too), scratch directories, and running a built program with chosen
// arguments, directory and standard input.
#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/archive_writer.h"

namespace tavo::testing {

// A program built beside the running test program (tavo-sfx.exe, tavo.exe).
std::wstring BuiltProgram(const wchar_t* name);

// UTF-8 to UTF-16 and back.
std::wstring Wide(const std::string& utf8);
std::string Utf8(const std::wstring& wide);

// `\\?\` in front of an absolute path, so that any length works.
std::wstring Long(const std::wstring& path);

Bytes ReadWholeFile(const std::wstring& path);
void WriteWholeFile(const std::wstring& path, const Bytes& bytes);
bool IsFile(const std::wstring& path);
void MakeDirectory(const std::wstring& path);
// Names in a directory, "." and ".." left out.
std::vector<std::wstring> ListDirectory(const std::wstring& path);
// Removes a file or a whole tree, whatever its attributes.
void RemoveTree(const std::wstring& path);

struct WinResult {
  DWORD exit = 0xFFFFFFFF;
  std::string out;  // standard output and standard error, as written
};

// Runs `program` with `args` (each one word) in `dir`. `input` goes to
// standard input, which is then closed; with no input at all the child has
// no standard input handle. Standard output and error go to one file.
WinResult RunProgram(const std::wstring& program, const std::vector<std::wstring>& args, const std::wstring& dir,
                     const std::optional<std::string>& input = std::string());

// Starts `program` on the console this process has, in `dir`, without
// waiting; gives the process handle (the caller closes it).
HANDLE StartOnConsole(const std::wstring& program, const std::vector<std::wstring>& args, const std::wstring& dir,
                      DWORD flags = 0);

// A fresh directory for one test, named after it, removed afterwards.
class WinScratch {
 public:
  WinScratch();
  ~WinScratch();
  WinScratch(const WinScratch&) = delete;
  WinScratch& operator=(const WinScratch&) = delete;
  // The directory, ending in a backslash.
  const std::wstring& path() const { return path_; }
  std::wstring operator/(const std::wstring& name) const { return path_ + name; }

 private:
  std::wstring path_;
};

// The console this process runs on, or nullptr: tests that need one skip
// without it.
HANDLE ConsoleOutput();

// The rows of the console's screen from `first` on, as text, one line each
// with trailing blanks cut.
std::wstring Screen(HANDLE console, SHORT first, SHORT rows);

// Puts `keys` into the console's input, after what was waiting there is
// dropped, as if typed; false where the console takes no input.
bool TypeOnConsole(const std::wstring& keys);

}  // namespace tavo::testing
