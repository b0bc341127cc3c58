// The POSIX layer's staged output files: each is written under a name of
// its own beside its final name, in the directory it goes to, moved over
// that name when it is published and removed when it is discarded or a
// signal ends the process first; every call names it inside the directory's
// descriptor.
#include "platform/posix_layer.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstring>

namespace tavo {

using posix_layer::FillTemporaryName;
using posix_layer::HostName;
using posix_layer::kMaxName;
using posix_layer::kTemporaryNameLength;
using posix_layer::SignalsHeld;

namespace {

// The staged files, which the signal handler reads. Each record is filled
// while the signals are blocked and marked live last, so the handler sees a
// whole record or none.
constexpr std::size_t kStagedSlots = 8;

struct StagedFile {
  volatile sig_atomic_t live;  // 1 while `temporary` names a file of ours
  int fd;
  int directory;  // the descriptor of the directory both names are in, the caller's
  bool occupied;  // something stood at `final` when the file was staged
  char temporary[kTemporaryNameLength + 1];
  char final[kMaxName];
};

StagedFile gStaged[kStagedSlots];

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

}  // namespace

namespace posix_layer {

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

bool IsStaged(Handle handle) { return FindStaged(handle) != nullptr; }

void RemoveStagedFiles() {
  for (StagedFile& slot : gStaged) {
    if (slot.live != 0) ::unlinkat(slot.directory, slot.temporary, 0);
  }
}

}  // namespace posix_layer

HandleResult PosixDos::CreateStagedImpl(Handle directory, const char* name) {
  char host[kMaxName];
  if (!HostName(name, host)) return {kNoHandle, dos_error::kPathNotFound, ENAMETOOLONG};
  const int at = directory;

  // Fail where a DOS create of the name would.
  struct stat info;
  mode_t keepMode = 0;  // the permission bits of a file the new one replaces
  bool replaces = false;
  const bool occupied = ::fstatat(at, host, &info, AT_SYMLINK_NOFOLLOW) == 0;
  if (occupied) {
    replaces = S_ISREG(info.st_mode);
    if (replaces) keepMode = info.st_mode & 0777;
    if (S_ISDIR(info.st_mode)) return {kNoHandle, dos_error::kAccessDenied, EISDIR};
    if (S_ISREG(info.st_mode) && (info.st_mode & S_IWUSR) == 0) {
      return {kNoHandle, dos_error::kAccessDenied, EACCES};  // read-only, even for root
    }
  } else if (errno != ENOENT) {
    const int error = errno;
    return {kNoHandle, DosErrorForErrno(error, nullptr), error};
  }

  const SignalsHeld held;
  StagedFile* slot = nullptr;
  for (StagedFile& candidate : gStaged) {
    if (candidate.live == 0) {
      slot = &candidate;
      break;
    }
  }
  if (slot == nullptr) return {kNoHandle, dos_error::kTooManyOpenFiles, EMFILE};

  std::memcpy(slot->final, host, std::strlen(host) + 1);
  int fd = -1;
  for (int attempt = 0; attempt < 64 && fd < 0; ++attempt) {
    FillTemporaryName(slot->temporary);
    // A file that replaces another is its owner's alone until it gets the
    // other's bits below: no one else may open it meanwhile and read what
    // the member writes. A new one has its final bits from the start.
    fd = ::openat(at, slot->temporary, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, replaces ? 0600 : 0666);
    if (fd < 0 && errno != EEXIST && errno != EINTR) break;
  }
  if (fd < 0) {
    const int error = errno;
    return {kNoHandle, DosErrorForErrno(error, nullptr), error};
  }
  if (fd >= static_cast<int>(kNoHandle)) {
    ::close(fd);
    ::unlinkat(at, slot->temporary, 0);
    return {kNoHandle, dos_error::kTooManyOpenFiles, EMFILE};
  }
  if (replaces) KeepOwnerAndGroup(fd, info.st_uid, info.st_gid);
  if (keepMode != 0) ::fchmod(fd, keepMode);  // set-id and sticky bits are not carried over
  slot->fd = fd;
  slot->directory = at;
  slot->occupied = occupied;
  __atomic_signal_fence(__ATOMIC_SEQ_CST);  // keep the stores above ahead of what follows
  slot->live = 1;
  return {static_cast<Handle>(fd), 0};
}

CallResult PosixDos::PublishImpl(Handle handle) {
  StagedFile* slot = FindStaged(handle);
  if (slot == nullptr) return dos_error::kInvalidHandle;
  const SignalsHeld held;
  const int at = slot->directory;
  CallResult result;
  // The DOS code for the call that just failed, and its errno beside it.
  auto failed = [&result] {
    const int error = errno;
    result = {DosErrorForErrno(error, nullptr), error};
  };
  if (::close(slot->fd) != 0 && errno != EINTR) {
    failed();
  } else if (!slot->occupied) {
    // Nothing stood at the name when the member began, so no one was asked
    // about what stands there now: a file made meanwhile is never replaced.
    // A second link never replaces its target; where the file system has
    // none, the rename below is the only way.
    if (::linkat(at, slot->temporary, at, slot->final, 0) == 0) {
      ::unlinkat(at, slot->temporary, 0);
      Unregister(*slot);
      return {};
    }
    if (errno == EEXIST) {
      result = {dos_error::kAccessDenied, EEXIST};
    } else if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS && errno != EMLINK) {
      failed();
    } else if (::renameat(at, slot->temporary, at, slot->final) != 0) {
      failed();
    }
  } else if (::renameat(at, slot->temporary, at, slot->final) != 0) {
    failed();
  }
  if (result.error != 0) ::unlinkat(at, slot->temporary, 0);
  Unregister(*slot);
  return result;
}

void PosixDos::DiscardImpl(Handle handle) {
  StagedFile* slot = FindStaged(handle);
  if (slot == nullptr) return;
  const SignalsHeld held;
  ::close(slot->fd);
  ::unlinkat(slot->directory, slot->temporary, 0);
  Unregister(*slot);
}

void KeepOwnerAndGroup(int fd, uid_t owner, gid_t group) {
  if (owner == ::geteuid() && group == ::getegid()) return;
  const bool kept = ::fchown(fd, owner, group) == 0 || ::fchown(fd, static_cast<uid_t>(-1), group) == 0;
  static_cast<void>(kept);
}

}  // namespace tavo
