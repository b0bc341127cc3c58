// What the files of the POSIX layer share among themselves, and nothing
// outside the layer includes: the longest path and name, an output name as
// the file system calls take it, the UTF-8 of a console glyph, the running image's
// name, the signals held off while a staged file is registered or let go,
// and the calls by which the signal handlers reach the staged files and the
// terminal.
#pragma once

#if !defined(_FILE_OFFSET_BITS)
#define _FILE_OFFSET_BITS 64  // 32-bit positions must work on any host
#endif

#include "platform/posix_dos.h"

#include <signal.h>

#include <cstddef>

namespace tavo::posix_layer {

inline constexpr std::size_t kMaxPath = 4096;
inline constexpr std::size_t kMaxName = 256;  // a name in a directory, with its NUL

// A destination as the file system calls take it: the user's spelling, byte
// for byte, with `/` for `\`. `ok` is false for an empty one, or one that
// does not fit.
struct PosixPath {
  char text[kMaxPath];
  bool ok = false;

  explicit PosixPath(const char* dosPath);
};

// A member's name (or one component of its directory) as the file system
// calls take it: each code-page-437 byte as the UTF-8 of the character the
// console shows for it, so that no file name holds a control byte or
// invalid UTF-8. False for a name that names no entry of its own inside a
// directory (empty, ".", "..", or holding a `/`), or does not fit.
bool HostName(const char* name, char (&out)[kMaxName]);

// The UTF-8 of the character the console shows for the code-page-437 byte
// `byte`, written to `out` (room for 3 bytes); gives its length. Console
// text and the names of output files are both spelled so.
std::size_t GlyphUtf8(std::uint8_t byte, char* out);

// Length of the directory part of `path`, its last `/` included; 0 when the
// path names an entry of the current directory.
std::size_t DirectoryLength(const char* path);

// Whether the directory that would hold `path` exists. errno tells why not.
bool ParentIsDirectory(const char* path);

#ifdef __linux__
inline constexpr char kRunningImage[] = "/proc/self/exe";  // the running program's own file
#endif

// Every catchable signal whose default is to end the process (SIGPIPE apart,
// which the caller decides on).
inline constexpr int kCleanupSignals[] = {SIGINT,  SIGTERM, SIGHUP,    SIGQUIT, SIGUSR1, SIGUSR2,
                                          SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGPIPE};

// Holds the cleanup signals off for the life of the object.
class SignalsHeld {
 public:
  SignalsHeld() {
    sigset_t held;
    sigemptyset(&held);
    for (int signal : kCleanupSignals) sigaddset(&held, signal);
    sigprocmask(SIG_BLOCK, &held, &previous_);
  }
  ~SignalsHeld() { sigprocmask(SIG_SETMASK, &previous_, nullptr); }
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;

 private:
  sigset_t previous_;
};

// The staged files (posix_staging.cpp). Whether `handle` is a staged file
// still open; and, for a signal handler, the removal of every one still
// open.
bool IsStaged(Handle handle);
void RemoveStagedFiles();

// A fresh name of kTemporaryNameLength characters and its NUL in `out`:
// `.tavo-` and eight letters and digits, unlikely to be picked by anyone
// else at the same moment (an exclusive create settles the rest).
inline constexpr std::size_t kTemporaryNameLength = 6 + 8;
void FillTemporaryName(char* out);

// The temporary directory of the run (posix_run.cpp), with everything in
// it, for a signal handler too: nothing when there is none.
void RemoveTemporaryTree();

// The terminal of the question (posix_console.cpp), for the signal
// handlers: while a key read has changed its settings, they give it its own
// settings back, or the key mode again. Neither acts in a background job.
void TerminalToSaved();
void TerminalToKeyMode();

}  // namespace tavo::posix_layer
