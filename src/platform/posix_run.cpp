// The POSIX layer's services for self-extractors that ship software: the
// permission bits of a staged file, the private directory that a run may
// extract into and removes again, and the command run after extraction.
#include "platform/posix_layer.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/syscall.h>
#else
#include <dirent.h>
#endif

#include <cstring>

extern char** environ;

namespace tavo {

using posix_layer::kMaxPath;
using posix_layer::PosixPath;
using posix_layer::SignalsHeld;

namespace {

// ---------------------------------------------------------------------------
// The temporary directory.

// The directory the run made, which a signal handler may have to remove:
// the directory it was made in and its name there, both held open and
// filled in while the signals are held off, marked live last.
struct Temporary {
  volatile sig_atomic_t live;
  int parent;  // the directory it was made in
  char name[32];
};
Temporary gTemporary = {0, -1, {}};

// The next name of the directory at `fd` (from where its descriptor
// stands), into `name` (NUL-terminated, at most `room` bytes), "." and ".."
// passed over; false when there are no more. Reads the entries straight
// from the system where it can, so that it needs no memory and may run in a
// signal handler. Elsewhere a name may be passed over: the walk below reads
// a directory again until it finds nothing left.
#ifdef __linux__
struct LinuxDirent {
  std::uint64_t inode;
  std::int64_t offset;
  unsigned short length;
  unsigned char type;
  char name[1];
};

bool NextName(int fd, char* name, std::size_t room) {
  alignas(8) char buffer[1024];
  for (;;) {
    // One entry a read: the offset of the next is kept by the descriptor.
    const long n = ::syscall(SYS_getdents64, fd, buffer, sizeof buffer);
    if (n <= 0) return false;
    const auto* entry = reinterpret_cast<const LinuxDirent*>(buffer);
    // Go back to just behind this entry, so the next read starts there.
    if (static_cast<long>(entry->length) < n) ::lseek(fd, entry->offset, SEEK_SET);
    const char* text = entry->name;
    if (text[0] == '.' && (text[1] == '\0' || (text[1] == '.' && text[2] == '\0'))) continue;
    const std::size_t length = std::strlen(text);
    if (length >= room) continue;
    std::memcpy(name, text, length + 1);
    return true;
  }
}
#else
bool NextName(int fd, char* name, std::size_t room) {
  const int copy = ::dup(fd);
  if (copy < 0) return false;
  DIR* dir = ::fdopendir(copy);
  if (dir == nullptr) {
    ::close(copy);
    return false;
  }
  bool found = false;
  while (const dirent* entry = ::readdir(dir)) {
    const char* text = entry->d_name;
    if (text[0] == '.' && (text[1] == '\0' || (text[1] == '.' && text[2] == '\0'))) continue;
    const std::size_t length = std::strlen(text);
    if (length >= room) continue;
    std::memcpy(name, text, length + 1);
    found = true;
    break;
  }
  ::closedir(dir);
  return found;
}
#endif

// Empties the directory at `top` (the descriptor stays the caller's): files
// and links are removed where they stand, directories entered (never
// through a link) and emptied in turn. It walks down and back up through
// "..", one descriptor at a time, so it needs neither memory nor stack for
// deep trees; a directory that cannot be emptied ends it, so that it always
// comes to an end.
void EmptyDirectory(int top) {
  int fd = ::dup(top);
  if (fd < 0) return;
  unsigned depth = 0;
  char name[256];
  for (;;) {
    ::fchmod(fd, 0700);  // a directory the command left read-only can still be emptied
    ::lseek(fd, 0, SEEK_SET);
    bool descended = false;
    bool stuck = false;
    bool removed = false;  // read again from the start: nothing may have been passed over
    while (NextName(fd, name, sizeof name)) {
      if (::unlinkat(fd, name, 0) == 0 || errno == ENOENT || ::unlinkat(fd, name, AT_REMOVEDIR) == 0 ||
          errno == ENOENT) {
        removed = true;
        continue;
      }
      if (errno != ENOTEMPTY && errno != EEXIST) {
        stuck = true;
        break;
      }
      const int below = ::openat(fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (below < 0) {
        stuck = true;
        break;
      }
      ::close(fd);
      fd = below;
      ++depth;
      descended = true;
      break;
    }
    if (descended || (removed && !stuck)) continue;
    // Emptied (or stuck): back up, where the parent's walk removes it.
    if (stuck || depth == 0) break;
    const int above = ::openat(fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(fd);
    if (above < 0) return;
    fd = above;
    --depth;
  }
  ::close(fd);
}

}  // namespace

namespace posix_layer {

void RemoveTemporaryTree() {
  if (gTemporary.live == 0) return;
  const int self = ::openat(gTemporary.parent, gTemporary.name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (self >= 0) {
    EmptyDirectory(self);
    ::close(self);
  }
  ::unlinkat(gTemporary.parent, gTemporary.name, AT_REMOVEDIR);
}

}  // namespace posix_layer

void PosixDos::SetFileModeImpl(Handle handle, std::uint16_t mode) {
  if (!posix_layer::IsStaged(handle)) return;
  const mode_t mask = ::umask(0);
  ::umask(mask);
  ::fchmod(static_cast<int>(handle), static_cast<mode_t>(mode & 0777) & ~mask);
}

std::uint16_t PosixDos::EnterTemporaryDirectoryImpl() {
  if (gTemporary.live != 0) return dos_error::kAccessDenied;
  // TMPDIR, looked up by hand: the extractor needs nothing else of the
  // environment.
  const char* base = nullptr;
  constexpr char kName[] = "TMPDIR=";
  for (char** variable = environ; variable != nullptr && *variable != nullptr; ++variable) {
    std::size_t i = 0;
    while (kName[i] != '\0' && (*variable)[i] == kName[i]) ++i;
    if (kName[i] == '\0') base = *variable + i;
  }
  if (base == nullptr || base[0] == '\0') base = "/tmp";
  std::size_t length = std::strlen(base);
  while (length > 1 && base[length - 1] == '/') --length;
  char path[kMaxPath];
  if (length + 1 > sizeof path) return dos_error::kPathNotFound;
  std::memcpy(path, base, length);
  path[length] = '\0';
  const SignalsHeld held;
  const int parent = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (parent < 0) return DosErrorForErrno(errno, path);
  // Made with mode 0700 under a name no one else has taken: a name that is
  // there already, whatever it is, is passed over for another.
  static_assert(posix_layer::kTemporaryNameLength + 1 <= sizeof gTemporary.name);
  int made = -1;
  for (int attempt = 0; attempt < 64 && made != 0; ++attempt) {
    posix_layer::FillTemporaryName(gTemporary.name);
    std::memmove(gTemporary.name, gTemporary.name + 1, posix_layer::kTemporaryNameLength);  // not hidden
    made = ::mkdirat(parent, gTemporary.name, 0700);
    if (made != 0 && errno != EEXIST && errno != EINTR) break;
  }
  if (made != 0) {
    const std::uint16_t error = DosErrorForErrno(errno, path);
    ::close(parent);
    return error;
  }
  gTemporary.parent = parent;
  __atomic_signal_fence(__ATOMIC_SEQ_CST);  // keep the stores above ahead of what follows
  gTemporary.live = 1;
  const int self = ::openat(parent, gTemporary.name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  // Its own user may do everything in it, whatever the umask took away.
  if (self < 0 || ::fchmod(self, 0700) != 0 || ::fchdir(self) != 0) {
    const std::uint16_t error = DosErrorForErrno(errno, path);
    if (self >= 0) ::close(self);
    posix_layer::RemoveTemporaryTree();
    gTemporary.live = 0;
    ::close(parent);
    return error;
  }
  ::close(self);
  return 0;
}

void PosixDos::RemoveTemporaryDirectoryImpl() {
  const SignalsHeld held;
  if (gTemporary.live == 0) return;
  ::fchdir(gTemporary.parent);
  posix_layer::RemoveTemporaryTree();
  gTemporary.live = 0;
  __atomic_signal_fence(__ATOMIC_SEQ_CST);
  ::close(gTemporary.parent);
  gTemporary.parent = -1;
}

// ---------------------------------------------------------------------------
// The command.

namespace {

// The command being waited for, which the signals this program is sent are
// passed on to.
volatile pid_t gChild = 0;
// A signal that came before the command's process was known, to be passed
// on as soon as it is.
volatile sig_atomic_t gPending = 0;

constexpr int kPassedOn[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// A signal sent to this program while the command runs: passed on to the
// command, which decides what becomes of it, and this program goes on
// waiting so that it can clean up. A signal the terminal raised has already
// reached the command too (it is in the same group), so it is not sent twice.
extern "C" void PassOn(int signal, siginfo_t* info, void*) {
  const int savedErrno = errno;
#ifdef SI_KERNEL
  const bool fromTerminal = info != nullptr && info->si_code == SI_KERNEL;  // raised by the system, not by kill
#else
  const bool fromTerminal = false;
  static_cast<void>(info);
#endif
  if (!fromTerminal) {
    if (gChild > 0) {
      ::kill(gChild, signal);
    } else {
      gPending = signal;
    }
  }
  errno = savedErrno;
}

}  // namespace

Dos::CommandResult PosixDos::RunCommandImpl(const char* command, const char* directory, Handle held,
                                            const char* const* args, int count) {
  Flush();
  // sh -c 'COMMAND "$@"' sh ARGS...: the maker's text is the script, the
  // user's words its positional parameters, which the shell never parses.
  static char script[kLongestCommand + sizeof " \"$@\""];
  const std::size_t length = std::strlen(command);
  if (length > kLongestCommand) return {false, 0, dos_error::kAccessDenied};
  std::memcpy(script, command, length);
  std::memcpy(script + length, " \"$@\"", sizeof " \"$@\"");
  // Room for as many words as a command line is likely to carry (it takes
  // no room in the file).
  constexpr int kMostWords = 4096;
  static const char* argv[4 + kMostWords + 1];
  if (count < 0 || count > kMostWords) return {false, 0, dos_error::kAccessDenied};
  argv[0] = "sh";
  argv[1] = "-c";
  argv[2] = script;
  argv[3] = "sh";
  for (int i = 0; i < count; ++i) argv[4 + i] = args[i];
  argv[4 + count] = nullptr;
  const PosixPath where(directory);
  if (directory[0] != '\0' && !where.ok) return {false, 0, dos_error::kPathNotFound};

  struct sigaction passOn, previous[sizeof kPassedOn / sizeof kPassedOn[0]];
  std::memset(&passOn, 0, sizeof passOn);
  passOn.sa_sigaction = PassOn;
  passOn.sa_flags = SA_SIGINFO | SA_RESTART;
  sigemptyset(&passOn.sa_mask);
  for (std::size_t i = 0; i < sizeof kPassedOn / sizeof kPassedOn[0]; ++i) {
    sigaction(kPassedOn[i], nullptr, &previous[i]);
    // A signal the caller of this program ignores (nohup) stays ignored.
    if (previous[i].sa_handler != SIG_IGN) sigaction(kPassedOn[i], &passOn, nullptr);
  }
  // The command starts with the dispositions this program was started
  // with: what it ignores to keep going is not ignored there. This program
  // writes nothing while it waits, so it can do without them meanwhile.
  struct sigaction plain, pipeBefore, sizeBefore;
  std::memset(&plain, 0, sizeof plain);
  plain.sa_handler = SIG_DFL;
  sigemptyset(&plain.sa_mask);
  sigaction(SIGPIPE, &plain, &pipeBefore);
  sigaction(SIGXFSZ, &plain, &sizeBefore);
  gPending = 0;
  // vfork: the child shares this memory until it execs, and so does only
  // system calls (no memory, no library state) before then.
  const pid_t child = ::vfork();
  if (child == 0) {
    // The directory the run holds open is entered by its descriptor, never
    // looked up again by its name, which may lead elsewhere by now.
    if (held != kNoHandle) {
      if (::fchdir(held) != 0) ::_exit(127);
    } else if (directory[0] != '\0' && ::chdir(where.text) != 0) {
      ::_exit(127);
    }
    ::execve("/bin/sh", const_cast<char* const*>(argv), environ);
    ::_exit(127);
  }
  Dos::CommandResult result;
  if (child < 0) {
    result.error = DosErrorForErrno(errno, nullptr);
  } else {
    gChild = child;
    // A signal may have come between the start and now: the command may
    // even have sent it itself, before this program learnt its number.
    __atomic_signal_fence(__ATOMIC_SEQ_CST);
    if (const int pending = gPending) ::kill(child, pending);
    int status = 0;
    pid_t waited;
    do {
      waited = ::waitpid(child, &status, 0);
    } while (waited < 0 && errno == EINTR);
    gChild = 0;
    result.ran = waited == child;
    if (!result.ran) {
      result.error = DosErrorForErrno(errno, nullptr);
    } else if (WIFEXITED(status)) {
      result.status = static_cast<std::uint8_t>(WEXITSTATUS(status));
    } else if (WIFSIGNALED(status)) {
      result.status = static_cast<std::uint8_t>(128 + WTERMSIG(status));
    }
  }
  for (std::size_t i = 0; i < sizeof kPassedOn / sizeof kPassedOn[0]; ++i) {
    if (previous[i].sa_handler != SIG_IGN) sigaction(kPassedOn[i], &previous[i], nullptr);
  }
  sigaction(SIGPIPE, &pipeBefore, nullptr);
  sigaction(SIGXFSZ, &sizeBefore, nullptr);
  return result;
}

}  // namespace tavo
