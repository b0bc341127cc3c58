// The POSIX layer's files: output names as the file system takes them, the
// program's own file opened for reading, reads, writes and seeks with 32-bit
// positions, find-first, file dates, and the DOS codes of failed calls.
#include "platform/posix_layer.h"

#include "platform/wall_clock.h"
#include "platform/zone_rules.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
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
using posix_layer::kMaxPath;
using posix_layer::ParentIsDirectory;

namespace {

// The local time zone, read again only when TZ has changed: from the zone
// file TZ names (a path, or a name under TZDIR, /usr/share/zoneinfo by
// default), else from the rule TZ holds; without TZ from /etc/localtime;
// UTC for an empty TZ and for what none of these reads.
class LocalZone {
 public:
  const ZoneRules& Rules() {
    const char* tz = ::getenv("TZ");
    // The TZ the rules are for: "\1" for none at all, "\2" for one too
    // long to keep (read again each time); "" (TZ empty, UTC) at first.
    const char* key = tz != nullptr ? tz : "\1";
    if (std::strcmp(key, tz_) == 0) return rules_;
    const std::size_t length = std::strlen(key);
    std::memcpy(tz_, length < sizeof tz_ ? key : "\2", length < sizeof tz_ ? length + 1 : 2);
    rules_ = ZoneRules();
    if (tz == nullptr) {
      Load("/etc/localtime");
      return rules_;
    }
    const char* name = *tz == ':' ? tz + 1 : tz;
    if (*name == '\0') return rules_;
    if (*name != '/') {
      const char* directory = ::getenv("TZDIR");
      if (directory == nullptr || *directory == '\0') directory = "/usr/share/zoneinfo";
      char path[kMaxPath];
      const std::size_t room = std::strlen(directory);
      if (room + std::strlen(name) + 2 <= sizeof path) {
        std::memcpy(path, directory, room);
        path[room] = '/';
        std::strcpy(path + room + 1, name);
        if (Load(path)) return rules_;
      }
    } else if (Load(name)) {
      return rules_;
    }
    rules_.FromRule(name);
    return rules_;
  }

 private:
  // Reads the zone file at `path`; false when it cannot, or it is none.
  bool Load(const char* path) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    std::size_t got = 0;
    for (ssize_t n = 0; got < sizeof file_ && (n >= 0 || errno == EINTR); got += n > 0 ? static_cast<std::size_t>(n) : 0) {
      n = ::read(fd, file_ + got, sizeof file_ - got);
      if (n == 0) break;
    }
    ::close(fd);
    return got < sizeof file_ && rules_.FromFile(std::span<const std::uint8_t>(file_, got));
  }

  char tz_[256] = {};
  ZoneRules rules_;
  static std::uint8_t file_[16384];  // zone files hold a few kilobytes
};

std::uint8_t LocalZone::file_[16384];
constinit LocalZone gLocalZone;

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
  if (fd < 0) {
    const int error = errno;
    return {kNoHandle, DosErrorForErrno(error, path), error};
  }
  struct stat info;
  if (::fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
    ::close(fd);
    return {kNoHandle, dos_error::kAccessDenied, EISDIR};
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
      return {0, dos_error::kReadFault, errno};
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
        return {static_cast<std::uint16_t>(done), 0, error};
      }
      return {0, kWriteFaultCode, error};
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
  const ZoneRules& zone = gLocalZone.Rules();
  const auto offsetAt = [&zone](std::int64_t universal) { return zone.OffsetAt(universal); };
  const auto seconds = static_cast<time_t>(UniversalOfWall(DosWallSeconds(dosTime, dosDate), offsetAt));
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
