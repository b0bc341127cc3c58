// The POSIX layer's process: the signal handlers that remove the staged
// files and look after the terminal of the question, and the standard
// descriptors the console needs.
#include "platform/posix_layer.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>

namespace tavo {

using posix_layer::kCleanupSignals;

namespace {

// A signal that ends the process: the staged files go (and the temporary
// directory of the run, when there is one), and the terminal gets
// its own settings back if a key read had changed them.
extern "C" void RemoveStagedAndExit(int signal) {
  posix_layer::RemoveStagedFiles();
  posix_layer::RemoveTemporaryTree();
  posix_layer::TerminalToSaved();
  ::_exit(128 + signal);
}

// A job continued at the question (`fg`, or `bg` and then `fg`) takes the
// key mode again once it is in the foreground, since a shell that takes the
// terminal back does not give a job its settings back.
extern "C" void KeyModeAgain(int) {
  const int savedErrno = errno;
  posix_layer::TerminalToKeyMode();
  errno = savedErrno;
}

// Ctrl-Z at the question: the terminal gets its own settings back while the
// process is stopped, and the key mode again when it is continued in the
// foreground.
extern "C" void StopWithTerminalRestored(int signal) {
  const int savedErrno = errno;
  posix_layer::TerminalToSaved();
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
  posix_layer::TerminalToKeyMode();
  errno = savedErrno;
}

}  // namespace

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

}  // namespace tavo
