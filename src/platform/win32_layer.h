// What the files of the Win32 layer share among themselves, and nothing
// outside the layer includes: the longest wide path, the parts of a path,
// the lock that the control handler takes too, the table of handles, and
// the calls by which the control handler reaches the staged files and the
// console's input mode.
#pragma once

#include <windows.h>
#include <winternl.h>

#include <atomic>
#include <cstddef>

#include <immintrin.h>

#include "platform/win32_dos.h"

namespace tavo::win32_layer {

// The longest path the wide-character API takes, in units with the NUL.
inline constexpr std::size_t kMaxWide = 32768;

// A staged file's name is `.tavo-` and eight letters (win32_staging.cpp).
inline constexpr std::size_t kTemporaryNameLength = 14;

// The longest name inside a directory, in units with the NUL.
inline constexpr std::size_t kMaxName = 256;

// Length of the directory part of a wide path, its last separator (or the
// colon of a drive) included.
std::size_t DirectoryLength(const wchar_t* path);

// A member's name (or one component of its directory) as a name inside a
// directory: each code-page-437 byte as the character the console shows for
// it. False for a name that names no entry of its own (empty, `.`, `..`, or
// holding a separator or a colon), or that does not fit.
bool WideName(const char* name, wchar_t (&out)[kMaxName]);

// The native API's calls by name inside the directory `root`: an open or
// create (NtCreateFile, case-insensitive as Windows names are, for
// synchronous use), and the attributes of what stands at the name.
NTSTATUS OpenBelow(HANDLE root, const wchar_t* name, ACCESS_MASK access, ULONG attributes, ULONG share,
                   ULONG disposition, ULONG options, HANDLE& opened);
NTSTATUS AttributesBelow(HANDLE root, const wchar_t* name, ULONG& attributes);

// The DOS error code for a failed native call.
std::uint16_t DosErrorForStatus(NTSTATUS status);
// The errno value for it, as HostErrorForWin32 gives one.
int HostErrorForStatus(NTSTATUS status);

// The name part of a DOS path: what follows its last `\` or `:`.
const char* NamePart(const char* path);

// The lock over the handles, the staged files and the console's input mode:
// held for a few calls at a time, by the program and by the control handler
// (which keeps it until the process ends), so a spin lock.
extern std::atomic_flag gLock;

inline void Lock() {
  while (gLock.test_and_set(std::memory_order_acquire)) _mm_pause();
}

// Holds the lock for the life of the object; the control handler takes it
// too, so it never sees a staged file half registered or half published.
class Locked {
 public:
  Locked() { Lock(); }
  ~Locked() { gLock.clear(std::memory_order_release); }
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
// The Win32 handle of `handle`, INVALID_HANDLE_VALUE for none.
HANDLE FileOf(Handle handle);

// For the control handler, with the lock held: removes every staged file
// still open (win32_staging.cpp), and gives the console back the input mode
// a key read changed (win32_console.cpp).
void DeleteStagedFiles();
void RestoreConsoleInput();

}  // namespace tavo::win32_layer
