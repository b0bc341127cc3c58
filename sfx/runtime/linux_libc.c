/* The C library of the extractor on Linux: exactly the functions the POSIX
 * layer and the core call, each a system call or a few lines, so that the
 * static extractor carries no more than it uses. A function the layer
 * starts to call is added here (the link of tavo-sfx names what is
 * missing). The types and constants are those of the system's headers,
 * which follow the kernel's for what is used here; sigaction and the sets
 * of signals are converted to the kernel's own layout. */
#define _GNU_SOURCE 1

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include "linux_syscall.h"

#define ALIAS(name) __attribute__((alias(name)))

static int gErrno;

int* __errno_location(void) { return &gErrno; }

/* The result of a system call, as the C function gives it: -1 with errno
 * set for a failure. */
static long Result(long result) {
  if (result < 0 && result > -4096) {
    gErrno = (int)-result;
    return -1;
  }
  return result;
}

/* ---- Files ---------------------------------------------------------------- */

int open64(const char* path, int flags, ...) {
  va_list more;
  va_start(more, flags);
  const int mode = (flags & O_CREAT) != 0 ? va_arg(more, int) : 0;
  va_end(more);
  return (int)Result(tavo_sys(SYS_openat, AT_FDCWD, path, flags, mode));
}
int open(const char* path, int flags, ...) ALIAS("open64");

ssize_t read(int fd, void* into, size_t count) { return Result(tavo_sys(SYS_read, fd, into, count)); }
ssize_t write(int fd, const void* from, size_t count) { return Result(tavo_sys(SYS_write, fd, from, count)); }
int close(int fd) { return (int)Result(tavo_sys(SYS_close, fd)); }

off64_t lseek64(int fd, off64_t offset, int whence) { return Result(tavo_sys(SYS_lseek, fd, offset, whence)); }
off_t lseek(int fd, off_t offset, int whence) ALIAS("lseek64");

int fstat64(int fd, struct stat64* info) { return (int)Result(tavo_sys(SYS_fstat, fd, info)); }
int fstat(int fd, struct stat* info) ALIAS("fstat64");
int stat64(const char* path, struct stat64* info) {
  return (int)Result(tavo_sys(SYS_newfstatat, AT_FDCWD, path, info, 0));
}
int stat(const char* path, struct stat* info) ALIAS("stat64");
int lstat64(const char* path, struct stat64* info) {
  return (int)Result(tavo_sys(SYS_newfstatat, AT_FDCWD, path, info, AT_SYMLINK_NOFOLLOW));
}
int lstat(const char* path, struct stat* info) ALIAS("lstat64");

int fcntl64(int fd, int command, ...) {
  va_list more;
  va_start(more, command);
  const long argument = va_arg(more, long);
  va_end(more);
  return (int)Result(tavo_sys(SYS_fcntl, fd, command, argument));
}
int fcntl(int fd, int command, ...) ALIAS("fcntl64");

int dup2(int from, int to) {
  if (from == to) return fcntl64(from, F_GETFD) < 0 ? -1 : to;
  return (int)Result(tavo_sys(SYS_dup3, from, to, 0));
}

int unlink(const char* path) { return (int)Result(tavo_sys(SYS_unlinkat, AT_FDCWD, path, 0)); }
int link(const char* from, const char* to) {
  return (int)Result(tavo_sys(SYS_linkat, AT_FDCWD, from, AT_FDCWD, to, 0));
}
int rename(const char* from, const char* to) {
  return (int)Result(tavo_sys(SYS_renameat, AT_FDCWD, from, AT_FDCWD, to));
}
ssize_t readlink(const char* path, char* into, size_t room) {
  return Result(tavo_sys(SYS_readlinkat, AT_FDCWD, path, into, room));
}
int access(const char* path, int mode) { return (int)Result(tavo_sys(SYS_faccessat, AT_FDCWD, path, mode)); }
int fchmod(int fd, mode_t mode) { return (int)Result(tavo_sys(SYS_fchmod, fd, mode)); }
int fchown(int fd, uid_t owner, gid_t group) { return (int)Result(tavo_sys(SYS_fchown, fd, owner, group)); }
int futimens(int fd, const struct timespec times[2]) {
  return (int)Result(tavo_sys(SYS_utimensat, fd, 0, times, 0));
}
char* getcwd(char* into, size_t room) { return Result(tavo_sys(SYS_getcwd, into, room)) < 0 ? 0 : into; }

int poll(struct pollfd* fds, nfds_t count, int milliseconds) {
  struct timespec limit = {milliseconds / 1000, (milliseconds % 1000) * 1000000L};
  return (int)Result(tavo_sys(SYS_ppoll, fds, count, milliseconds < 0 ? 0 : &limit, 0, 8));
}

/* ---- The terminal ------------------------------------------------------------ */

int ioctl(int fd, unsigned long request, ...) {
  va_list more;
  va_start(more, request);
  void* argument = va_arg(more, void*);
  va_end(more);
  return (int)Result(tavo_sys(SYS_ioctl, fd, request, argument));
}

int tcgetattr(int fd, struct termios* settings) { return ioctl(fd, TCGETS, settings); }
int tcsetattr(int fd, int when, const struct termios* settings) {
  if (when < TCSANOW || when > TCSAFLUSH) {
    gErrno = EINVAL;
    return -1;
  }
  return ioctl(fd, TCSETS + when, settings);
}
int isatty(int fd) {
  struct termios settings;
  return tcgetattr(fd, &settings) == 0;
}
pid_t tcgetpgrp(int fd) {
  int group;
  return ioctl(fd, TIOCGPGRP, &group) < 0 ? -1 : group;
}

/* ---- The process ------------------------------------------------------------- */

pid_t getpid(void) { return (pid_t)tavo_sys(SYS_getpid); }
pid_t getpgrp(void) { return (pid_t)tavo_sys(SYS_getpgid, 0); }
uid_t geteuid(void) { return (uid_t)tavo_sys(SYS_geteuid); }
gid_t getegid(void) { return (gid_t)tavo_sys(SYS_getegid); }

void _exit(int status) {
  for (;;) tavo_sys(SYS_exit_group, status);
}

time_t time(time_t* into) {
  struct timespec now;
  tavo_sys(SYS_clock_gettime, CLOCK_REALTIME, &now);
  if (into != 0) *into = now.tv_sec;
  return now.tv_sec;
}
clock_t clock(void) {
  struct timespec used;
  if (tavo_sys(SYS_clock_gettime, CLOCK_PROCESS_CPUTIME_ID, &used) != 0) return (clock_t)-1;
  return (clock_t)(used.tv_sec * 1000000 + used.tv_nsec / 1000);
}

/* ---- Signals ------------------------------------------------------------------- */

/* The kernel's sigaction: 64 signals in one word. */
struct KernelAction {
  void (*handler)(int);
  unsigned long flags;
  void (*restorer)(void);
  unsigned long mask;
};

#if defined(__x86_64__)
/* A handler returns here, to rt_sigreturn; x86-64 needs it given. */
void tavo_restore(void);
__asm__(".pushsection .text.tavo_restore,\"ax\",@progbits\n"
        "tavo_restore:\n"
        "  mov $15, %eax\n"
        "  syscall\n"
        ".popsection\n");
#define TAVO_RESTORER 0x04000000UL /* SA_RESTORER */
#endif

int sigemptyset(sigset_t* set) {
  memset(set, 0, sizeof *set);
  return 0;
}
int sigaddset(sigset_t* set, int signal) {
  if (signal < 1 || signal > 64) {
    gErrno = EINVAL;
    return -1;
  }
  unsigned long word;
  memcpy(&word, set, sizeof word);
  word |= 1UL << (signal - 1);
  memcpy(set, &word, sizeof word);
  return 0;
}

int sigaction(int signal, const struct sigaction* action, struct sigaction* old) {
  struct KernelAction mine, before;
  if (action != 0) {
    mine.handler = action->sa_handler;
    mine.flags = (unsigned long)action->sa_flags;
#ifdef TAVO_RESTORER
    mine.flags |= TAVO_RESTORER;
    mine.restorer = tavo_restore;
#else
    mine.restorer = 0;
#endif
    memcpy(&mine.mask, &action->sa_mask, sizeof mine.mask);
  }
  if (Result(tavo_sys(SYS_rt_sigaction, signal, action != 0 ? &mine : 0, old != 0 ? &before : 0, 8)) < 0)
    return -1;
  if (old != 0) {
    memset(old, 0, sizeof *old);
    old->sa_handler = before.handler;
    old->sa_flags = (int)before.flags;
    memcpy(&old->sa_mask, &before.mask, sizeof before.mask);
  }
  return 0;
}

int sigprocmask(int how, const sigset_t* set, sigset_t* old) {
  return (int)Result(tavo_sys(SYS_rt_sigprocmask, how, set, old, 8));
}

int raise(int signal) { return (int)Result(tavo_sys(SYS_kill, tavo_sys(SYS_getpid), signal)); }

/* ---- Memory and strings -------------------------------------------------------- */

/* memcpy, memset, memmove and memchr are built for speed (linux_memory.c);
 * these serve names and small buffers. */

int memcmp(const void* a, const void* b, size_t count) {
  const unsigned char *p = a, *q = b;
  for (; count != 0; --count, ++p, ++q)
    if (*p != *q) return *p - *q;
  return 0;
}
size_t strlen(const char* text) {
  const char* end = text;
  while (*end != '\0') ++end;
  return (size_t)(end - text);
}
int strcmp(const char* a, const char* b) {
  while (*a != '\0' && *a == *b) ++a, ++b;
  return (unsigned char)*a - (unsigned char)*b;
}
char* strcpy(char* to, const char* from) {
  memcpy(to, from, strlen(from) + 1);
  return to;
}
char* strchr(const char* text, int c) {
  for (;; ++text) {
    if (*text == (char)c) return (char*)text;
    if (*text == '\0') return 0;
  }
}
char* strrchr(const char* text, int c) {
  const char* last = 0;
  for (;; ++text) {
    if (*text == (char)c) last = text;
    if (*text == '\0') return (char*)last;
  }
}
