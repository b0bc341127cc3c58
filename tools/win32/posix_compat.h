// Included ahead of the tool's sources on Windows: the few POSIX spellings
// they use that the C runtime of Windows spells otherwise. Every file the
// tool opens is opened in binary mode (the runtime would otherwise turn LF
// into CR LF), and no descriptor is inherited by a child.
#pragma once

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include "win32/msvcrt_compat.h"

#ifndef O_CLOEXEC
#define O_CLOEXEC (O_NOINHERIT | O_BINARY)
#endif
#ifndef O_NOCTTY
#define O_NOCTTY 0
#endif
#ifndef O_NONBLOCK
#define O_NONBLOCK 0  // no pipe takes a file's name on Windows
#endif

// No sparse files to skip: a seek for data lands where it was asked to.
#ifndef SEEK_DATA
#define SEEK_DATA SEEK_SET
#endif

// Whether `fd` is a character device other than NUL: a console, a port.
// The C runtime's isatty says so of NUL too, and `> NUL` is no terminal.
int IsTerminalDescriptor(int fd);
#define isatty IsTerminalDescriptor

// Whether a Win32 handle is the NUL device.
bool IsNullDevice(void* handle);

// Reads at a position without moving the descriptor's own.
long long pread(int fd, void* into, unsigned long long count, long long offset);

// A temporary file is made to go when it is closed: Windows cannot remove
// an open file the way the tool's unlink right after mkstemp expects. The
// pattern is UTF-8.
int TemporaryFileGoneOnClose(char* pattern);
#define mkstemp TemporaryFileGoneOnClose

// The tool's paths are UTF-8 on Windows too, where the C runtime's narrow
// calls would read them in the ANSI code page: within the tool these take
// the place of the calls of those names, so that every name works. (stat
// is StatPath, host_path.h: a call of stat would find the C runtime's too,
// through its argument's type.)
namespace tavo::tool {
int open(const char* path, int flags, int mode = 0);
int access(const char* path, int mode);
int chdir(const char* path);
int unlink(const char* path);
int rename(const char* from, const char* to);
int mkdir(const char* path, int mode = 0);
int rmdir(const char* path);
int chmod(const char* path, int mode);
}  // namespace tavo::tool
