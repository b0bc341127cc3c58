// The POSIX layer's own file: the path under which the extractor reads the
// program it runs in, and the full path of an executable named as exec was
// given it.
#include "platform/posix_layer.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <link.h>
#include <sys/auxv.h>
#endif

#include <cstring>

namespace tavo {

using posix_layer::kMaxPath;
#ifdef __linux__
using posix_layer::kRunningImage;
#endif

namespace {

// Copies `path`, NUL-terminated, into `into`; gives its length, or 0 when
// it does not fit.
std::size_t CopyPath(const char* path, std::span<char> into) {
  const std::size_t length = std::strlen(path);
  if (length + 1 > into.size()) return 0;
  std::memcpy(into.data(), path, length + 1);
  return length;
}

// The full path of `path` into `resolved`: from the root, every link
// followed (40 at most), no `.` or `..` left. False where a part of it is
// missing, is no directory but has more behind it, or the result does not
// fit.
bool Resolve(const char* path, char (&resolved)[kMaxPath]) {
  char rest[kMaxPath];  // what is still to be resolved
  std::size_t restLength = std::strlen(path);
  if (restLength == 0 || restLength >= sizeof rest) return false;
  std::memcpy(rest, path, restLength + 1);
  std::size_t length = 0;  // of `resolved`, which never ends in `/`; 0 is the root
  if (path[0] != '/') {
    if (::getcwd(resolved, sizeof resolved) == nullptr || resolved[0] != '/') return false;
    length = std::strlen(resolved);
    if (length == 1) length = 0;
  }
  int links = 0;
  std::size_t at = 0;
  while (at < restLength) {
    while (at < restLength && rest[at] == '/') ++at;
    std::size_t end = at;
    while (end < restLength && rest[end] != '/') ++end;
    const std::size_t part = end - at;
    if (part == 0 || (part == 1 && rest[at] == '.')) {
      at = end;
      continue;
    }
    if (part == 2 && rest[at] == '.' && rest[at + 1] == '.') {
      while (length > 0 && resolved[--length] != '/') {
      }
      at = end;
      continue;
    }
    if (length + 1 + part >= sizeof resolved) return false;
    resolved[length] = '/';
    std::memcpy(resolved + length + 1, rest + at, part);
    resolved[length + 1 + part] = '\0';
    struct stat info;
    if (::lstat(resolved, &info) != 0) return false;
    if (S_ISLNK(info.st_mode)) {
      // The link's target takes its place in what is left.
      char target[kMaxPath];
      const ssize_t n = ::readlink(resolved, target, sizeof target);
      if (++links > 40 || n <= 0) return false;
      const auto targetLength = static_cast<std::size_t>(n);
      const std::size_t tail = restLength - end;
      if (targetLength + tail >= sizeof rest) return false;
      std::memmove(rest + targetLength, rest + end, tail + 1);
      std::memcpy(rest, target, targetLength);
      restLength = targetLength + tail;
      at = 0;
      if (target[0] == '/') length = 0;
      continue;
    }
    if (!S_ISDIR(info.st_mode) && end < restLength) return false;
    length += 1 + part;
    at = end;
  }
  if (length == 0) resolved[length++] = '/';
  resolved[length] = '\0';
  return true;
}

// The same as CopyPath for the full path of `path`, or for `path` as it is
// where it cannot be resolved.
std::size_t CopyFullPath(const char* path, std::span<char> into) {
  char resolved[kMaxPath];
  return CopyPath(Resolve(path, resolved) ? resolved : path, into);
}

#ifdef __linux__
// Whether the system started the dynamic loader as the program, with this
// program as its argument (`ld.so ./app`): a program that names a loader
// but was given none. /proc/self/exe then names the loader.
bool StartedByItsLoader() {
  if (::getauxval(AT_BASE) != 0) return false;
  const auto* header = reinterpret_cast<const ElfW(Phdr)*>(::getauxval(AT_PHDR));
  const unsigned long count = ::getauxval(AT_PHNUM);
  for (unsigned long i = 0; header != nullptr && i < count; ++i)
    if (header[i].p_type == PT_INTERP) return true;
  return false;
}
#endif

}  // namespace

std::size_t ExecutableNamedBy(const char* argv0, std::span<char> into) {
  if (argv0 == nullptr || into.empty()) return 0;
  // A name without a slash was found through PATH, as exec found it: the
  // first directory in it that holds an executable file of that name (an
  // empty entry is the current directory), not the current directory.
  const char* name = argv0;
  char candidate[kMaxPath];
  const char* dirs = ::getenv("PATH");
  if (std::strchr(argv0, '/') == nullptr && dirs != nullptr) {
    const std::size_t nameLength = std::strlen(argv0);
    for (const char* dir = dirs;; ++dir) {
      const char* end = std::strchr(dir, ':');
      if (end == nullptr) end = dir + std::strlen(dir);
      const auto dirLength = static_cast<std::size_t>(end - dir);
      if (dirLength + nameLength + 2 <= sizeof candidate) {
        std::memcpy(candidate, dir, dirLength);
        std::size_t at = dirLength;
        if (at != 0) candidate[at++] = '/';
        std::memcpy(candidate + at, argv0, nameLength + 1);
        struct stat info;
        if (::stat(candidate, &info) == 0 && S_ISREG(info.st_mode) && ::access(candidate, X_OK) == 0) {
          name = candidate;
          break;
        }
      }
      if (*end == '\0') break;
      dir = end;
    }
  }
  return CopyFullPath(name, into);
}

std::size_t OwnFileToRead(const char* argv0, std::span<char> into) {
  if (into.empty()) return 0;
#ifdef __linux__
  struct stat info;
  if (!StartedByItsLoader() && ::stat(kRunningImage, &info) == 0) return CopyPath(kRunningImage, into);
  // The path the program was started from: the one exec was given, or the
  // program that the loader was given. A name without a slash there is a
  // file of the current directory, as exec took it. (Linux gives it to
  // every program, since 2.6.27: no search through PATH is left to do; the
  // first argument stands for it on a system that did not.)
  const auto* started = reinterpret_cast<const char*>(::getauxval(AT_EXECFN));
  if (started != nullptr && started[0] != '\0') return CopyFullPath(started, into);
  return argv0 == nullptr ? 0 : CopyFullPath(argv0, into);
#else
  return ExecutableNamedBy(argv0, into);
#endif
}

}  // namespace tavo
