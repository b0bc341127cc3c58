// What the files of the Win32 layer share among themselves, and nothing
// outside the layer includes: the longest wide path, the parts of a path,
// the lock that the control handler takes too, the table of handles, and
// the calls by which the control handler reaches the staged files and the
// console's input mode.
#pragma once

#include <windows.h>

#include <cstddef>

#include "platform/win32_dos.h"

namespace tavo::win32_layer {

// The longest path the wide-character API takes, in units with the NUL.
inline constexpr std::size_t kMaxWide = 32768;

// A staged file's name is `.tavo-` and eight letters (win32_staging.cpp).
inline constexpr std::size_t kTemporaryNameLength = 14;

// Length of the directory part of a wide path, its last separator (or the
// colon of a drive) included.
std::size_t DirectoryLength(const wchar_t* path);

// The name part of a DOS path: what follows its last `\` or `:`.
const char* NamePart(const char* path);

// The lock over the handles, the staged files and the console's input mode.
extern SRWLOCK gLock;

// Holds the lock for the life of the object; the control handler takes it
// too, so it never sees a staged file half registered or half published.
class Locked {
 public:
  Locked() { ::AcquireSRWLockExclusive(&gLock); }
  ~Locked() { ::ReleaseSRWLockExclusive(&gLock); }
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;
};

// Handles (win32_files.cpp): a small table of Win32 handles, process-wide.
// A staged output file keeps its record beside its handle. Both calls want
// the lock held.
struct StagedFile;

struct HandleSlot {
  HANDLE file = nullptr;  // nullptr: free
  StagedFile* staged = nullptr;
};

HandleResult AddHandle(HANDLE file, StagedFile* staged);
HandleSlot* FindSlot(Handle handle);

// For the control handler, with the lock held: removes every staged file
// still open (win32_staging.cpp), and gives the console back the input mode
// a key read changed (win32_console.cpp).
void DeleteStagedFiles();
void RestoreConsoleInput();

}  // namespace tavo::win32_layer
