#include "output_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>

#include "platform/posix_dos.h"

namespace tavo::tool {

namespace {

// The temporary file of the output being written, removed by a signal that
// ends the process. Only one output is written at a time.
char pendingTemporary[4096];
volatile sig_atomic_t pendingSet = 0;

// SIGPIPE too: a message on a standard error whose reader is gone ends the
// process while the file is being written.
constexpr int kEndingSignals[] = {SIGINT,  SIGTERM, SIGHUP,    SIGQUIT, SIGUSR1, SIGUSR2,
                                  SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGPIPE};

extern "C" void RemovePendingAndRaise(int signal) {
  if (pendingSet != 0) unlink(pendingTemporary);
  ::signal(signal, SIG_DFL);
  raise(signal);
}

void WatchSignals() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  struct sigaction action {};
  action.sa_handler = RemovePendingAndRaise;
  sigemptyset(&action.sa_mask);
  for (int s : kEndingSignals) sigaddset(&action.sa_mask, s);
  for (int s : kEndingSignals) {
    // A signal the caller ignores (nohup) stays ignored.
    struct sigaction current {};
    if (sigaction(s, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) continue;
    sigaction(s, &action, nullptr);
  }
  // A write past the file-size limit then fails, and the temporary file
  // goes, instead of the process ending with it left behind.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGXFSZ, &ignore, nullptr);
}

void SetPending(const std::string& path) {
  sigset_t all, old;
  sigfillset(&all);
  sigprocmask(SIG_BLOCK, &all, &old);
  pendingSet = 0;
  if (path.size() < sizeof pendingTemporary) {
    std::memcpy(pendingTemporary, path.c_str(), path.size() + 1);
    pendingSet = 1;
  }
  sigprocmask(SIG_SETMASK, &old, nullptr);
}

std::string DirectoryOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// True for `st`, the entry at `path`, when another user left it in a
// shared directory (the platform layer's rule, which the extractor's
// destination follows too): anyone may plant such an entry under the name
// a program is about to write.
bool PlantedInSharedDirectory(const std::string& path, const struct stat& st) {
  struct stat dir {};
  return stat(DirectoryOf(path).c_str(), &dir) == 0 && tavo::PlantedInSharedDirectory(st, dir);
}

// Follows symbolic links from `path` to the name that is not one (which
// need not exist). False with `problem` set after too many links, or at a
// link planted in a shared directory, which must not turn a write into a
// replacement of the file it names.
bool ResolveLinks(std::string& path, std::string& problem) {
  for (int hop = 0; hop < 40; ++hop) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return true;
    if (PlantedInSharedDirectory(path, st)) {
      problem = "a symbolic link of another user in a shared directory: not followed";
      return false;
    }
    char target[4096];
    const ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
    if (n <= 0) break;
    target[n] = '\0';
    path = target[0] == '/' ? std::string(target) : DirectoryOf(path) + "/" + target;
  }
  problem = "too many levels of symbolic links";
  return false;
}

mode_t CurrentUmask() {
  const mode_t mask = umask(0);
  umask(mask);
  return mask;
}

}  // namespace

bool OutputFile::Fail(const std::string& what) {
  problem = what;
  Abandon();
  return false;
}

bool OutputFile::Open(const std::string& path, bool executable) {
  problem.clear();
  if (path == "-") {
    if (isatty(STDOUT_FILENO) != 0) return Fail("will not write binary data to a terminal");
    fd_ = STDOUT_FILENO;
    direct_ = true;
    return true;
  }
  // A FIFO or device (also behind a link, as /dev/stdout is) is written
  // into as it is; a regular file or a new name is reached through its
  // links, and replaced there.
  final_ = path;
  std::string refused;
  if (!ResolveLinks(final_, refused)) return Fail(refused);
  // Nor is such a file or FIFO written into or replaced: the new file would
  // take its owner and mode, or the FIFO's reader get the bytes.
  struct stat st {};
  if (lstat(final_.c_str(), &st) == 0 && PlantedInSharedDirectory(final_, st))
    return Fail("a file of another user in a shared directory: not written");
  bool exists = stat(path.c_str(), &st) == 0;
  if (exists && S_ISDIR(st.st_mode)) return Fail("is a directory");
  if (exists && (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode))) {
    fd_ = open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd_ < 0) return Fail(std::strerror(errno));
    direct_ = true;
    if (isatty(fd_) != 0) return Fail("will not write binary data to a terminal");
    return true;
  }
  if (exists && !S_ISREG(st.st_mode)) return Fail("not a regular file, a FIFO or a character device");
  exists = stat(final_.c_str(), &st) == 0;
  if (exists && !S_ISREG(st.st_mode)) return Fail("not a regular file, a FIFO or a character device");

  mode_t mode;
  if (exists) {
    mode = st.st_mode & 0777;  // set-id and sticky bits are not carried over
    if (executable) mode |= (mode & 0444) >> 2;
  } else {
    mode = (executable ? 0777 : 0666) & ~CurrentUmask();
  }
  WatchSignals();
  const std::string dir = DirectoryOf(final_);
  std::random_device random;
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = dir + "/.tavo-";
    for (int i = 0; i < 10; ++i) name += kLetters[random() % (sizeof kLetters - 1)];
    SetPending(name);
    fd_ = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd_ >= 0) {
      temporary_ = name;
      break;
    }
    SetPending("");
    if (errno != EEXIST) return Fail(std::strerror(errno));
  }
  if (fd_ < 0) return Fail("no free temporary name");
  if (exists) KeepOwnerAndGroup(fd_, st.st_uid, st.st_gid);
  if (fchmod(fd_, mode) != 0) return Fail(std::strerror(errno));
  return true;
}

bool OutputFile::Write(std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd_, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      problem = std::strerror(errno);
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool OutputFile::Commit() {
  if (direct_) {
    const bool closed = fd_ == STDOUT_FILENO || close(fd_) == 0;
    fd_ = -1;
    if (!closed) problem = std::strerror(errno);
    return closed;
  }
  const int fd = fd_;
  fd_ = -1;
  if (close(fd) != 0) return Fail(std::strerror(errno));
  if (rename(temporary_.c_str(), final_.c_str()) != 0) return Fail(std::strerror(errno));
  SetPending("");
  temporary_.clear();
  return true;
}

void OutputFile::Abandon() {
  if (fd_ >= 0 && fd_ != STDOUT_FILENO) close(fd_);
  fd_ = -1;
  if (!temporary_.empty()) {
    unlink(temporary_.c_str());
    SetPending("");
    temporary_.clear();
  }
}

}  // namespace tavo::tool
