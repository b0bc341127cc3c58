// The POSIX layer's own file: the path under which the extractor reads the
// program it runs in, and the full path of an executable named as exec was
// given it.
#include "platform/posix_layer.h"

#include <limits.h>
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

// The same for the full path of `path`, its links resolved, or for `path`
// as it is where it cannot be resolved.
std::size_t CopyFullPath(const char* path, std::span<char> into) {
#if defined(PATH_MAX) && PATH_MAX > 4096
  char resolved[PATH_MAX];  // realpath fills up to PATH_MAX bytes
#else
  char resolved[kMaxPath];
#endif
  return CopyPath(::realpath(path, resolved) != nullptr ? resolved : path, into);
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
  // file of the current directory, as exec took it.
  const auto* started = reinterpret_cast<const char*>(::getauxval(AT_EXECFN));
  if (started != nullptr && started[0] != '\0') return CopyFullPath(started, into);
#endif
  return ExecutableNamedBy(argv0, into);
}

}  // namespace tavo
