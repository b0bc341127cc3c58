// The POSIX layer's output directories: the destination opened once by its
// path, one component at a time, each symbolic link on the way looked at
// before it is followed; the directories below it opened (and made) by name
// inside the one above, never through a link; and the rule for entries that
// another user left in a shared directory.
#include "platform/posix_layer.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

namespace tavo {

using posix_layer::HostName;
using posix_layer::kMaxName;
using posix_layer::kMaxPath;
using posix_layer::PosixPath;

namespace {

// A directory descriptor serves only as the base of the calls by name: where
// the system has O_PATH it needs no permission to read the directory, only
// to search the ones on its way, as a path would.
#ifdef O_PATH
constexpr int kDirectoryFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif

// As many links as the system itself follows on one path.
constexpr int kMostLinks = 40;

// The DOS code of a directory that cannot be reached or made.
std::uint16_t DirectoryError(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
    case ELOOP:
    case ENAMETOOLONG:
      return dos_error::kPathNotFound;
    default:
      return DosErrorForErrno(error, nullptr);
  }
}

HandleResult DirectoryHandle(int fd) {
  if (fd >= static_cast<int>(kNoHandle)) {
    ::close(fd);
    return {kNoHandle, dos_error::kTooManyOpenFiles};
  }
  return {static_cast<Handle>(fd), 0};
}

int OpenBelow(int directory, const char* name) {
  int fd;
  do {
    fd = ::openat(directory, name, kDirectoryFlags | O_NOFOLLOW);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// The rest of the path still to walk, and the room where a link's target is
// put in front of what follows the link; they take turns.
char gWalk[2][kMaxPath];

}  // namespace

bool PlantedInSharedDirectory(const struct stat& entry, const struct stat& directory) {
  return entry.st_uid != ::geteuid() && (directory.st_mode & S_ISVTX) != 0 && (directory.st_mode & S_IWOTH) != 0 &&
         entry.st_uid != directory.st_uid;
}

HandleResult OpenHostDirectory(const char* path, bool makeMissing) {
  const std::size_t length = std::strlen(path);
  if (length >= kMaxPath) return {kNoHandle, dos_error::kPathNotFound};
  char* rest = gWalk[0];
  std::memcpy(rest, path, length + 1);
  int fd = ::open(rest[0] == '/' ? "/" : ".", kDirectoryFlags);
  if (fd < 0) return {kNoHandle, DirectoryError(errno)};
  int links = 0;
  std::size_t at = 0;
  for (;;) {
    while (rest[at] == '/') ++at;
    if (rest[at] == '\0') break;
    std::size_t end = at;
    while (rest[end] != '\0' && rest[end] != '/') ++end;
    if (end == at + 1 && rest[at] == '.') {  // the directory itself
      at = end;
      continue;
    }
    const char separator = rest[end];
    rest[end] = '\0';
    const char* component = rest + at;
    int next = OpenBelow(fd, component);
    if (next < 0 && errno == ENOENT && makeMissing && (::mkdirat(fd, component, 0777) == 0 || errno == EEXIST)) {
      next = OpenBelow(fd, component);
    }
    if (next >= 0) {
      ::close(fd);
      fd = next;
      rest[end] = separator;
      at = end;
      continue;
    }
    int error = errno;
    struct stat entry;
    struct stat here;
    if ((error == ENOTDIR || error == ELOOP) && ::fstatat(fd, component, &entry, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISLNK(entry.st_mode)) {
      // A link: followed unless another user left it in a shared directory,
      // by walking its target in its place, from the root or from here.
      if (::fstat(fd, &here) == 0 && PlantedInSharedDirectory(entry, here)) {
        ::close(fd);
        return {kNoHandle, dos_error::kLinkRefused};
      }
      char* target = rest == gWalk[0] ? gWalk[1] : gWalk[0];
      const ssize_t n = ::readlinkat(fd, component, target, kMaxPath - 1);
      rest[end] = separator;
      const std::size_t after = std::strlen(rest + end);
      if (++links > kMostLinks) {
        error = ELOOP;
      } else if (n <= 0) {
        error = n == 0 ? ENOENT : errno;
      } else if (static_cast<std::size_t>(n) + after >= kMaxPath) {
        error = ENAMETOOLONG;
      } else {
        std::memmove(target + n, rest + end, after + 1);
        if (target[0] == '/') {
          ::close(fd);
          fd = ::open("/", kDirectoryFlags);
          if (fd < 0) return {kNoHandle, DirectoryError(errno)};
        }
        rest = target;
        at = 0;
        continue;
      }
    }
    ::close(fd);
    return {kNoHandle, DirectoryError(error)};
  }
  return DirectoryHandle(fd);
}

HandleResult PosixDos::OpenDestinationImpl(const char* prefix) {
  // The destination as the user typed it, with `/` for `\`.
  if (prefix[0] == '\0') return OpenHostDirectory("");
  const PosixPath path(prefix);
  if (!path.ok) return {kNoHandle, dos_error::kPathNotFound};
  return OpenHostDirectory(path.text);
}

HandleResult PosixDos::OpenDirectoryImpl(Handle parent, const char* name) {
  char host[kMaxName];
  if (!HostName(name, host)) return {kNoHandle, dos_error::kPathNotFound};
  // Made when missing; one made by someone else meanwhile is as good.
  for (int attempt = 0; attempt < 2; ++attempt) {
    const int fd = OpenBelow(parent, host);
    if (fd >= 0) return DirectoryHandle(fd);
    const int error = errno;
    if (error == ENOENT) {
      if (::mkdirat(parent, host, 0777) == 0 || errno == EEXIST) continue;
      const int made = errno;
      return {kNoHandle, DosErrorForErrno(made, nullptr), made};
    }
    if (error == ENOTDIR || error == ELOOP) {
      struct stat entry;
      const bool link = ::fstatat(parent, host, &entry, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(entry.st_mode);
      return {kNoHandle, link ? dos_error::kLinkRefused : dos_error::kAccessDenied, link ? ELOOP : ENOTDIR};
    }
    return {kNoHandle, DosErrorForErrno(error, nullptr), error};
  }
  return {kNoHandle, dos_error::kAccessDenied};
}

}  // namespace tavo
