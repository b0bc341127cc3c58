// The POSIX layer's files: output names as the file system takes them, the
// program's own file opened for reading, reads, writes and seeks with 32-bit
// positions, find-first, file dates, and the DOS codes of failed calls.
#include "platform/posix_layer.h"

#include "platform/wall_clock.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <type_traits>

namespace tavo {
namespace posix_layer {

PosixPath::PosixPath(const char* dosPath) {
  std::size_t used = 0;
  for (const char* p = dosPath; *p != '\0'; ++p) {
    if (used + 1 >= kMaxPath) return;
    text[used++] = *p == '\\' ? '/' : *p;
  }
  text[used] = '\0';
  ok = used > 0;
}

bool HostName(const char* name, char (&out)[kMaxName]) {
  if (name[0] == '\0' || (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))) return false;
  std::size_t used = 0;
  for (const char* p = name; *p != '\0'; ++p) {
    if (*p == '/') return false;
    char utf8[3];
    const std::size_t n = GlyphUtf8(static_cast<std::uint8_t>(*p), utf8);
    if (used + n >= kMaxName) return false;
    for (std::size_t k = 0; k < n; ++k) out[used++] = utf8[k];
  }
  out[used] = '\0';
  return true;
}

std::size_t DirectoryLength(const char* path) {
  const char* slash = std::strrchr(path, '/');
  return slash == nullptr ? 0 : static_cast<std::size_t>(slash - path) + 1;
}

bool ParentIsDirectory(const char* path) {
  const std::size_t length = DirectoryLength(path);
  if (length == 0) return true;  // the current directory
  char parent[kMaxPath];
  std::memcpy(parent, path, length);
  parent[length] = '\0';  // the trailing `/` makes stat insist on a directory
  struct stat info;
  if (::stat(parent, &info) != 0) return false;
  if (!S_ISDIR(info.st_mode)) {
    errno = ENOTDIR;
    return false;
  }
  return true;
}

}  // namespace posix_layer

using posix_layer::HostName;
using posix_layer::kMaxName;
using posix_layer::ParentIsDirectory;

namespace {

// How far the local clock is ahead of UTC at `universal` (seconds since
// 1970), in seconds.
std::int64_t OffsetAt(std::int64_t universal) {
  const auto when = static_cast<time_t>(universal);
  struct tm local;
  if (::localtime_r(&when, &local) == nullptr) return 0;
  return WallSeconds(local.tm_year, local.tm_mon, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec) -
         universal;
}

constexpr std::uint16_t kWriteFaultCode = 29;

// The seconds-and-nanoseconds value that futimens takes.
template <typename Function>
struct TimesArgument;
template <typename Result, typename Descriptor, typename Times, bool kNoexcept>
struct TimesArgument<Result (*)(Descriptor, Times) noexcept(kNoexcept)> {
  using Type = std::remove_cv_t<std::remove_pointer_t<Times>>;
};
using TimeValue = TimesArgument<decltype(&::futimens)>::Type;

// A descriptor becomes the handle; one that does not fit is given back.
HandleResult HandleFor(int fd) {
  if (fd >= static_cast<int>(kNoHandle)) {
    ::close(fd);
    return {kNoHandle, dos_error::kTooManyOpenFiles};
  }
  return {static_cast<Handle>(fd), 0};
}

}  // namespace

// The DOS code for a failed call on `path` that left `error` in errno.
std::uint16_t DosErrorForErrno(int error, const char* path) {
  switch (error) {
    case ENOENT:
      if (path != nullptr && !ParentIsDirectory(path)) return dos_error::kPathNotFound;
      return dos_error::kFileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:  // links that lead nowhere: no directory to be found
      return dos_error::kPathNotFound;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS:
      return dos_error::kAccessDenied;
    case EMFILE:
    case ENFILE:
      return dos_error::kTooManyOpenFiles;
    default:
      return 31;  // general failure
  }
}

HandleResult PosixDos::OpenImpl(const char* path) {
  // The own file's path comes from the system: it reaches the file as it is,
  // whatever its directories are called.
  if (path[0] == '\0') return {kNoHandle, dos_error::kPathNotFound};
  int fd;
  do {
    fd = ::open(path, O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return {kNoHandle, DosErrorForErrno(errno, path)};
  struct stat info;
  if (::fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
    ::close(fd);
    return {kNoHandle, dos_error::kAccessDenied};
  }
  if (!firstOpened_.Admits(path, static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino))) {
    ::close(fd);
    return {kNoHandle, dos_error::kFileNotFound};
  }
  return HandleFor(fd);
}

void PosixDos::CloseImpl(Handle handle) {
  if (posix_layer::IsStaged(handle)) {
    DiscardImpl(handle);
    return;
  }
  ::close(handle);
}

CountResult PosixDos::ReadImpl(Handle handle, std::span<std::uint8_t> into) {
  std::size_t want = into.size() < 0xFFFF ? into.size() : 0xFFFF;
  // The file is seen as if it ended at the last 32-bit position.
  const off_t here = ::lseek(handle, 0, SEEK_CUR);
  if (here >= 0) {
    const off_t left = here < static_cast<off_t>(kLastPosition) ? static_cast<off_t>(kLastPosition) - here : 0;
    if (static_cast<off_t>(want) > left) want = static_cast<std::size_t>(left);
  }
  std::size_t got = 0;
  while (got < want) {
    const ssize_t n = ::read(handle, into.data() + got, want - got);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return {0, dos_error::kReadFault};
    }
    got += static_cast<std::size_t>(n);
  }
  return {static_cast<std::uint16_t>(got), 0};
}

CountResult PosixDos::WriteImpl(Handle handle, std::span<const std::uint8_t> from) {
  const std::size_t want = from.size() < 0xFFFF ? from.size() : 0xFFFF;
  std::size_t done = 0;
  while (done < want) {
    const ssize_t n = ::write(handle, from.data() + done, want - done);
    if (n < 0) {
      const int error = errno;
      if (error == EINTR) continue;
      // A full disk gives a short count, as on DOS; the caller reports it.
      if (error == ENOSPC || error == EFBIG
#ifdef EDQUOT
          || error == EDQUOT
#endif
      ) {
        break;
      }
      return {0, kWriteFaultCode};
    }
    done += static_cast<std::size_t>(n);
  }
  return {static_cast<std::uint16_t>(done), 0};
}

std::uint32_t PosixDos::SeekImpl(Handle handle, SeekFrom from, std::uint32_t offset) {
  const off_t current = ::lseek(handle, 0, SEEK_CUR);
  if (current < 0) return 0;
  off_t target = static_cast<off_t>(offset);
  if (from == SeekFrom::Current) {
    target = current + static_cast<off_t>(static_cast<std::int32_t>(offset));
    if (target < 0) return static_cast<std::uint32_t>(current);
  }
  if (target > static_cast<off_t>(kLastPosition)) target = static_cast<off_t>(kLastPosition);
  off_t reached = ::lseek(handle, target, SEEK_SET);
  if (reached < 0) reached = current;
  return reached > static_cast<off_t>(kLastPosition) ? kLastPosition : static_cast<std::uint32_t>(reached);
}

bool PosixDos::FileExistsImpl(Handle directory, const char* name) {
  char host[kMaxName];
  struct stat info;
  return HostName(name, host) && ::fstatat(directory, host, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
         !S_ISDIR(info.st_mode);
}

void PosixDos::SetFileDateTimeImpl(Handle handle, std::uint16_t dosTime, std::uint16_t dosDate) {
  ::tzset();  // localtime_r need not read the zone itself
  const auto seconds = static_cast<time_t>(UniversalOfWall(DosWallSeconds(dosTime, dosDate), OffsetAt));
  TimeValue times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;  // the access time stays
  times[1].tv_sec = seconds;
  times[1].tv_nsec = 0;
  ::futimens(handle, times);
}

bool PosixDos::IsAbsoluteDestinationImpl(const char* word) {
  if (word[0] != '/' || word[1] == '\0') return false;  // a lone slash is a switch
  if (std::strchr(word + 1, '/') != nullptr) return true;
  if (word[1] == 'W' || word[1] == 'w') return false;  // /W and /w... stay switches
  struct stat info;
  return ::stat(word, &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace tavo
