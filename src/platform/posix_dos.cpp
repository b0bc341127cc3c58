// The DOS services on a POSIX system. This file and posix_dos.h are the only
// places that know about POSIX: everything else sees the Dos interface.
#if !defined(_FILE_OFFSET_BITS)
#define _FILE_OFFSET_BITS 64  // 32-bit positions must work on any host
#endif

#include "platform/posix_dos.h"

#include "platform/cp437.h"
#include "platform/wall_clock.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>
#ifdef __linux__
#include <link.h>
#include <sys/auxv.h>
#endif

#include <cstring>
#include <type_traits>

namespace tavo {
namespace {

// Bytes that draw and move the progress bar: written out at once so the bar
// moves while a member expands.
constexpr bool IsBarByte(std::uint8_t byte) { return byte == 0x08 || byte == 0xB0 || byte == 0xDB; }

// Writes all of `bytes`, through short writes and interruptions, waiting
// for room where another program left the console non-blocking. The console
// is not checked: on a real error the rest is dropped.
void WriteAll(int fd, const char* bytes, std::size_t count) {
  while (count > 0) {
    const ssize_t n = ::write(fd, bytes, count);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return;
      struct pollfd room = {fd, POLLOUT, 0};
      if (::poll(&room, 1, -1) < 0 && errno != EINTR) return;
      continue;
    }
    bytes += n;
    count -= static_cast<std::size_t>(n);
  }
}

// ---------------------------------------------------------------------------
// Paths.

constexpr std::size_t kMaxPath = 4096;

// An output path as the file system calls take it: the destination part with
// `/` for `\`, byte for byte as the user typed it, then the member's name
// with each code-page-437 byte as the UTF-8 of the character the console
// shows for it, so that no file name holds a control byte or invalid UTF-8.
struct PosixPath {
  char text[kMaxPath];
  bool ok = false;

  explicit PosixPath(const char* dosPath) {
    std::size_t nameStart = 0;
    for (std::size_t i = 0; dosPath[i] != '\0'; ++i)
      if (dosPath[i] == '\\' || dosPath[i] == ':') nameStart = i + 1;
    std::size_t used = 0;
    for (std::size_t i = 0; dosPath[i] != '\0'; ++i) {
      const auto byte = static_cast<std::uint8_t>(dosPath[i]);
      char utf8[3];
      std::size_t n = 1;
      if (i < nameStart) {
        utf8[0] = byte == '\\' ? '/' : static_cast<char>(byte);
      } else {
        n = EncodeUtf8(kGlyphs[byte], utf8);
      }
      if (used + n >= kMaxPath) return;
      for (std::size_t k = 0; k < n; ++k) text[used++] = utf8[k];
    }
    text[used] = '\0';
    ok = used > 0;
  }
};

// Length of the directory part of `path`, its last `/` included; 0 when the
// path names an entry of the current directory.
std::size_t DirectoryLength(const char* path) {
  const char* slash = std::strrchr(path, '/');
  return slash == nullptr ? 0 : static_cast<std::size_t>(slash - path) + 1;
}

// Whether the directory that would hold `path` exists. errno tells why not.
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

// ---------------------------------------------------------------------------
// State the signal handler reads. Each record is filled while the signals are
// blocked and marked live last, so the handler sees a whole record or none.

constexpr std::size_t kStagedSlots = 8;

struct StagedFile {
  volatile sig_atomic_t live;  // 1 while `temporary` names a file of ours
  int fd;
  bool occupied;  // something stood at `final` when the file was staged
  char temporary[kMaxPath];
  char final[kMaxPath];
};

StagedFile gStaged[kStagedSlots];

volatile sig_atomic_t gTerminalChanged = 0;
int gTerminalFd = -1;
struct termios gTerminalSaved;
struct termios gTerminalKeyMode;

// Every catchable signal whose default is to end the process (SIGPIPE apart,
// which the caller decides on).
constexpr int kCleanupSignals[] = {SIGINT,  SIGTERM, SIGHUP,    SIGQUIT, SIGUSR1, SIGUSR2,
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

StagedFile* FindStaged(Handle handle) {
  for (StagedFile& slot : gStaged) {
    if (slot.live != 0 && slot.fd == static_cast<int>(handle)) return &slot;
  }
  return nullptr;
}

void Unregister(StagedFile& slot) {
  slot.live = 0;
  __atomic_signal_fence(__ATOMIC_SEQ_CST);  // keep the stores above ahead of what follows
  slot.fd = -1;
}

// Whether the process is known to be a background job of the terminal it
// asks on. Such a job leaves the terminal's settings alone: they are the
// shell's or the foreground job's by now, and a change would stop the job
// (SIGTTOU) where it should end or wait.
bool InBackground() {
  const pid_t foreground = ::tcgetpgrp(gTerminalFd);
  return foreground > 0 && foreground != ::getpgrp();
}

// Sets `mode` on the terminal of the question, unless this is a background
// job.
void SetTerminalMode(const struct termios& mode) {
  if (gTerminalChanged != 0 && !InBackground()) ::tcsetattr(gTerminalFd, TCSANOW, &mode);
}

extern "C" void RemoveStagedAndExit(int signal) {
  for (StagedFile& slot : gStaged) {
    if (slot.live != 0) ::unlink(slot.temporary);
  }
  SetTerminalMode(gTerminalSaved);
  ::_exit(128 + signal);
}

// A job continued at the question (`fg`, or `bg` and then `fg`) takes the
// key mode again once it is in the foreground, since a shell that takes the
// terminal back does not give a job its settings back.
extern "C" void KeyModeAgain(int) {
  const int savedErrno = errno;
  SetTerminalMode(gTerminalKeyMode);
  errno = savedErrno;
}

// Ctrl-Z at the question: the terminal gets its own settings back while the
// process is stopped, and the key mode again when it is continued in the
// foreground.
extern "C" void StopWithTerminalRestored(int signal) {
  const int savedErrno = errno;
  SetTerminalMode(gTerminalSaved);
  struct sigaction stop, mine;
  std::memset(&stop, 0, sizeof stop);
  stop.sa_handler = SIG_DFL;
  sigemptyset(&stop.sa_mask);
  sigaction(signal, &stop, &mine);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  sigprocmask(SIG_UNBLOCK, &only, nullptr);
  ::raise(signal);  // stops here until continued
  sigprocmask(SIG_BLOCK, &only, nullptr);
  sigaction(signal, &mine, nullptr);
  SetTerminalMode(gTerminalKeyMode);
  errno = savedErrno;
}

// A name for a staged file that no one else is likely to pick at the same
// moment: the process, a counter, the clock and a stack address, mixed. The
// exclusive create settles any clash that remains.
void FillTemporaryName(char* out) {
  static std::uint64_t counter = 0;
  std::uint64_t x = (static_cast<std::uint64_t>(::getpid()) << 32) ^ (++counter << 20) ^
                    (static_cast<std::uint64_t>(::time(nullptr)) << 40) ^
                    static_cast<std::uint64_t>(::clock()) ^ reinterpret_cast<std::uintptr_t>(&x);
  x += 0x9E3779B97F4A7C15ull;  // splitmix64 finaliser
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  x ^= x >> 31;
  constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  constexpr std::size_t kLetters = 8;
  std::memcpy(out, ".tavo-", 6);
  for (std::size_t i = 0; i < kLetters; ++i) {
    out[6 + i] = kAlphabet[x % 36];
    x /= 36;
  }
  out[6 + kLetters] = '\0';
}
constexpr std::size_t kTemporaryNameLength = 6 + 8;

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

// ---------------------------------------------------------------------------
// Console.

void PosixDos::Put(const char* bytes, std::size_t count) {
  if (consoleUsed_ + count > kConsoleBufferSize) Drain();
  std::memcpy(console_ + consoleUsed_, bytes, count);
  consoleUsed_ += count;
}

void PosixDos::Drain() {
  WriteAll(consoleOut_, console_, consoleUsed_);
  consoleUsed_ = 0;
}

void PosixDos::Flush() {
  if (crHeld_) {
    crHeld_ = false;
    Put("\r", 1);
  }
  Drain();
}

void PosixDos::Translate(std::uint8_t byte) {
  switch (byte) {
    case '\n':
      Put("\n", 1);
      Drain();
      return;
    case '\t':
    case '\b':
      Put(reinterpret_cast<const char*>(&byte), 1);
      break;
    default: {
      char utf8[3];
      Put(utf8, EncodeUtf8(kGlyphs[byte], utf8));
      break;
    }
  }
  if (IsBarByte(byte)) Drain();
}

void PosixDos::WriteCharImpl(std::uint8_t byte) {
  if (crHeld_) {
    crHeld_ = false;
    if (byte == '\n') {
      Translate('\n');  // a DOS line break
      return;
    }
    Put("\r", 1);  // a lone carriage return
  }
  if (byte == '\r') {
    crHeld_ = true;
    return;
  }
  Translate(byte);
}

int PosixDos::ReadKeyEchoImpl() {
  Drain();
  struct termios saved;
  const bool terminal = ::isatty(consoleIn_) != 0 && ::tcgetattr(consoleIn_, &saved) == 0;
  if (terminal) {
    // Record both settings for the signal handlers before changing them.
    struct termios& raw = gTerminalKeyMode;
    raw = saved;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    gTerminalSaved = saved;
    gTerminalFd = consoleIn_;
    __atomic_signal_fence(__ATOMIC_SEQ_CST);  // keep the stores above ahead of what follows
    gTerminalChanged = 1;
    ::tcsetattr(consoleIn_, TCSANOW, &raw);
  }
  std::uint8_t key = 0;
  ssize_t n;
  for (;;) {
    n = ::read(consoleIn_, &key, 1);
    if (n >= 0) break;
    if (errno == EINTR) continue;
    // An input left non-blocking by another program (a terminal or pipe
    // shared with it) has no key yet: wait for one rather than take that
    // for the end of the input.
    if (errno != EAGAIN && errno != EWOULDBLOCK) break;
    struct pollfd ready = {consoleIn_, POLLIN, 0};
    if (::poll(&ready, 1, -1) < 0 && errno != EINTR) break;
  }
  if (terminal) {
    ::tcsetattr(consoleIn_, TCSANOW, &saved);
    gTerminalChanged = 0;
  }
  // The terminal's end-of-file key (Ctrl-D) is the end of input there, as
  // in a shell; it answers no, as the end of a pipe does.
  if (n != 1 || (terminal && key == saved.c_cc[VEOF])) return -1;
  WriteCharImpl(key);
  Drain();
  return key;
}

bool PosixDos::ConsoleShowsProgressImpl() const { return ::isatty(consoleOut_) != 0; }

// ---------------------------------------------------------------------------
// Files.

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
  if (FindStaged(handle) != nullptr) {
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

bool PosixDos::FileExistsImpl(const char* path) {
  const PosixPath posix(path);
  struct stat info;
  return posix.ok && ::lstat(posix.text, &info) == 0 && !S_ISDIR(info.st_mode);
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

// ---------------------------------------------------------------------------
// Staged output files.

HandleResult PosixDos::CreateStagedImpl(const char* path) {
  const PosixPath posix(path);
  if (!posix.ok) return {kNoHandle, dos_error::kPathNotFound};

  // Fail where a DOS create of the path would.
  struct stat info;
  mode_t keepMode = 0;  // the permission bits of a file the new one replaces
  bool replaces = false;
  const bool occupied = ::lstat(posix.text, &info) == 0;
  if (occupied) {
    replaces = S_ISREG(info.st_mode);
    if (replaces) keepMode = info.st_mode & 0777;
    if (S_ISDIR(info.st_mode)) return {kNoHandle, dos_error::kAccessDenied};
    if (S_ISREG(info.st_mode) && (info.st_mode & S_IWUSR) == 0) {
      return {kNoHandle, dos_error::kAccessDenied};  // read-only, even for root
    }
  } else if (errno != ENOENT) {
    return {kNoHandle, DosErrorForErrno(errno, posix.text)};
  } else if (!ParentIsDirectory(posix.text)) {
    return {kNoHandle, errno == EACCES ? dos_error::kAccessDenied : dos_error::kPathNotFound};
  }

  const std::size_t length = std::strlen(posix.text);
  const std::size_t directory = DirectoryLength(posix.text);
  if (directory + kTemporaryNameLength + 1 > kMaxPath) return {kNoHandle, dos_error::kPathNotFound};

  const SignalsHeld held;
  StagedFile* slot = nullptr;
  for (StagedFile& candidate : gStaged) {
    if (candidate.live == 0) {
      slot = &candidate;
      break;
    }
  }
  if (slot == nullptr) return {kNoHandle, dos_error::kTooManyOpenFiles};

  std::memcpy(slot->final, posix.text, length + 1);
  std::memcpy(slot->temporary, posix.text, directory);
  int fd = -1;
  for (int attempt = 0; attempt < 64 && fd < 0; ++attempt) {
    FillTemporaryName(slot->temporary + directory);
    // A file that replaces another is its owner's alone until it gets the
    // other's bits below: no one else may open it meanwhile and read what
    // the member writes. A new one has its final bits from the start.
    fd = ::open(slot->temporary, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, replaces ? 0600 : 0666);
    if (fd < 0 && errno != EEXIST && errno != EINTR) break;
  }
  if (fd < 0) return {kNoHandle, DosErrorForErrno(errno, posix.text)};
  if (fd >= static_cast<int>(kNoHandle)) {
    ::close(fd);
    ::unlink(slot->temporary);
    return {kNoHandle, dos_error::kTooManyOpenFiles};
  }
  if (replaces) KeepOwnerAndGroup(fd, info.st_uid, info.st_gid);
  if (keepMode != 0) ::fchmod(fd, keepMode);  // set-id and sticky bits are not carried over
  slot->fd = fd;
  slot->occupied = occupied;
  __atomic_signal_fence(__ATOMIC_SEQ_CST);  // keep the stores above ahead of what follows
  slot->live = 1;
  return {static_cast<Handle>(fd), 0};
}

std::uint16_t PosixDos::PublishImpl(Handle handle) {
  StagedFile* slot = FindStaged(handle);
  if (slot == nullptr) return dos_error::kInvalidHandle;
  const SignalsHeld held;
  std::uint16_t result = 0;
  if (::close(slot->fd) != 0 && errno != EINTR) {
    result = DosErrorForErrno(errno, nullptr);
  } else if (!slot->occupied) {
    // Nothing stood at the name when the member began, so no one was asked
    // about what stands there now: a file made meanwhile is never replaced.
    // A second link never replaces its target; where the file system has
    // none, the rename below is the only way.
    if (::link(slot->temporary, slot->final) == 0) {
      ::unlink(slot->temporary);
      Unregister(*slot);
      return 0;
    }
    if (errno == EEXIST) {
      result = dos_error::kAccessDenied;
    } else if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS && errno != EMLINK) {
      result = DosErrorForErrno(errno, slot->final);
    } else if (::rename(slot->temporary, slot->final) != 0) {
      result = DosErrorForErrno(errno, slot->final);
    }
  } else if (::rename(slot->temporary, slot->final) != 0) {
    result = DosErrorForErrno(errno, slot->final);
  }
  if (result != 0) ::unlink(slot->temporary);
  Unregister(*slot);
  return result;
}

void PosixDos::DiscardImpl(Handle handle) {
  StagedFile* slot = FindStaged(handle);
  if (slot == nullptr) return;
  const SignalsHeld held;
  ::close(slot->fd);
  ::unlink(slot->temporary);
  Unregister(*slot);
}

// ---------------------------------------------------------------------------
// Process.

void InstallSignalHandlers(BrokenPipe brokenPipe) {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = RemoveStagedAndExit;
  sigemptyset(&action.sa_mask);
  for (int signal : kCleanupSignals) sigaddset(&action.sa_mask, signal);
  for (int signal : kCleanupSignals) {
    if (signal == SIGPIPE && brokenPipe == BrokenPipe::Ignored) continue;
    // A signal the caller of this program ignores (nohup) stays ignored.
    struct sigaction current;
    if (sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) continue;
    sigaction(signal, &action, nullptr);
  }
  // Ctrl-Z, where it stops this program at all (a shell without job control
  // has it ignored).
  struct sigaction current;
  action.sa_handler = StopWithTerminalRestored;
  action.sa_flags = SA_RESTART;  // a stop is no failure of what it interrupted
  if (sigaction(SIGTSTP, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) {
    sigaction(SIGTSTP, &action, nullptr);
  }
  // Nothing is held off while a continued job waits for the foreground, so
  // that a job stopped at the question still ends when it is killed.
  action.sa_handler = KeyModeAgain;
  sigemptyset(&action.sa_mask);
  sigaction(SIGCONT, &action, nullptr);
  struct sigaction ignore;
  std::memset(&ignore, 0, sizeof ignore);
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  // A write past the file-size limit then fails as on a full disk.
  sigaction(SIGXFSZ, &ignore, nullptr);
  if (brokenPipe == BrokenPipe::Ignored) sigaction(SIGPIPE, &ignore, nullptr);
}

void OpenMissingStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lower descriptors are open, so the new one takes this number.
    const int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (opened >= 0 && opened != fd) {
      ::dup2(opened, fd);
      ::close(opened);
    }
  }
}

bool PosixDos::IsAbsoluteDestinationImpl(const char* word) {
  if (word[0] != '/' || word[1] == '\0') return false;  // a lone slash is a switch
  if (std::strchr(word + 1, '/') != nullptr) return true;
  if (word[1] == 'W' || word[1] == 'w') return false;  // /W and /w... stay switches
  struct stat info;
  return ::stat(word, &info) == 0 && S_ISDIR(info.st_mode);
}

namespace {

#ifdef __linux__
constexpr char kRunningImage[] = "/proc/self/exe";  // the running program's own file
#endif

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

void KeepOwnerAndGroup(int fd, uid_t owner, gid_t group) {
  if (owner == ::geteuid() && group == ::getegid()) return;
  const bool kept = ::fchown(fd, owner, group) == 0 || ::fchown(fd, static_cast<uid_t>(-1), group) == 0;
  static_cast<void>(kept);
}

std::size_t OwnExecutablePath(const char* argv0, std::span<char> into) {
  if (into.empty()) return 0;
#ifdef __linux__
  const ssize_t n = ::readlink(kRunningImage, into.data(), into.size() - 1);
  if (n > 0 && static_cast<std::size_t>(n) < into.size() - 1) {
    into[static_cast<std::size_t>(n)] = '\0';
    return static_cast<std::size_t>(n);
  }
#endif
  return ExecutableNamedBy(argv0, into);
}

namespace {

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
