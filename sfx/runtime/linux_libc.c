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
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <sys/syscall.h>

#define ALIAS(name) __attribute__((alias(name)))

static int gErrno;

int* __errno_location(void) { return &gErrno; }

/* The system call `number` with the arguments that follow it (as longs),
 * as the C functions give its result: -1 with errno set for a failure. One
 * routine for all of them, syscall() itself; the kernel ignores the
 * registers a call does not read. */
long tavo_call(long number, ...);

#if defined(__x86_64__)
__asm__(".pushsection .text.tavo_call,\"ax\",@progbits\n"
        ".globl syscall, vfork\n"
        "syscall:\n"
        "tavo_call:\n"
        "  mov %rdi, %rax\n"
        "  mov %rsi, %rdi\n"
        "  mov %rdx, %rsi\n"
        "  mov %rcx, %rdx\n"
        "  mov %r8, %r10\n"
        "  mov %r9, %r8\n"
        "  syscall\n"
        "tavo_result:\n"
        "  cmp $-4095, %rax\n"
        "  jae 1f\n"
        "  ret\n"
        "1:\n"
        "  neg %eax\n"
        "  mov %eax, gErrno(%rip)\n"
        "  or $-1, %rax\n"
        "  ret\n"
        /* vfork: the child returns on this stack and calls on, over the
         * return address the parent comes back to; so that address is
         * taken into a register before, and put back after. */
        "vfork:\n"
        "  pop %rdx\n"
        "  mov $58, %eax\n"
        "  syscall\n"
        "  push %rdx\n"
        "  jmp tavo_result\n"
        ".popsection\n");
#elif defined(__aarch64__)
__asm__(".pushsection .text.tavo_call,\"ax\",%progbits\n"
        ".globl syscall, vfork\n"
        "syscall:\n"
        "tavo_call:\n"
        "  mov x8, x0\n"
        "  mov x0, x1\n"
        "  mov x1, x2\n"
        "  mov x2, x3\n"
        "  mov x3, x4\n"
        "  mov x4, x5\n"
        "  svc 0\n"
        "tavo_result:\n"
        "  cmn x0, #4095\n"
        "  b.hs 1f\n"
        "  ret\n"
        "1:\n"
        "  neg w1, w0\n"
        "  adrp x2, gErrno\n"
        "  str w1, [x2, :lo12:gErrno]\n"
        "  mov x0, #-1\n"
        "  ret\n"
        /* vfork: clone(CLONE_VM | CLONE_VFORK | SIGCHLD); the return
         * address stays in its register, off the shared stack. */
        "vfork:\n"
        "  mov x8, #220\n"
        "  mov x0, #0x4111\n"
        "  mov x1, #0\n"
        "  svc 0\n"
        "  b tavo_result\n"
        ".popsection\n");
#endif

/* ---- Files ---------------------------------------------------------------- */

/* open, fcntl and ioctl take their last argument where a named one would
 * be: both processors pass named and variadic arguments alike, in the same
 * registers. So they are functions of three arguments under the names of
 * the variadic ones (an argument the call does not pass is ignored by the
 * kernel: the mode of an open without O_CREAT, the argument of F_GETFD). */
#pragma GCC diagnostic ignored "-Wattribute-alias"

static int Open(const char* path, int flags, int mode) {
  return (int)tavo_call(SYS_openat, AT_FDCWD, (long)path, (long)flags, (long)mode);
}
int open64(const char* path, int flags, ...) ALIAS("Open");
int open(const char* path, int flags, ...) ALIAS("Open");
static int OpenAt(int directory, const char* path, int flags, int mode) {
  return (int)tavo_call(SYS_openat, (long)directory, (long)path, (long)flags, (long)mode);
}
int openat64(int directory, const char* path, int flags, ...) ALIAS("OpenAt");
int openat(int directory, const char* path, int flags, ...) ALIAS("OpenAt");

ssize_t read(int fd, void* into, size_t count) { return tavo_call(SYS_read, (long)fd, (long)into, (long)count); }
ssize_t write(int fd, const void* from, size_t count) { return tavo_call(SYS_write, (long)fd, (long)from, (long)count); }
int close(int fd) { return (int)tavo_call(SYS_close, (long)fd); }

off64_t lseek64(int fd, off64_t offset, int whence) { return tavo_call(SYS_lseek, (long)fd, (long)offset, (long)whence); }
off_t lseek(int fd, off_t offset, int whence) ALIAS("lseek64");

int fstat64(int fd, struct stat64* info) { return (int)tavo_call(SYS_fstat, (long)fd, (long)info); }
int fstat(int fd, struct stat* info) ALIAS("fstat64");
int stat64(const char* path, struct stat64* info) {
  return (int)tavo_call(SYS_newfstatat, AT_FDCWD, (long)path, (long)info, 0);
}
int stat(const char* path, struct stat* info) ALIAS("stat64");
int fstatat64(int directory, const char* path, struct stat64* info, int flags) {
  return (int)tavo_call(SYS_newfstatat, (long)directory, (long)path, (long)info, (long)flags);
}
int fstatat(int directory, const char* path, struct stat* info, int flags) ALIAS("fstatat64");
int lstat64(const char* path, struct stat64* info) {
  return (int)tavo_call(SYS_newfstatat, AT_FDCWD, (long)path, (long)info, AT_SYMLINK_NOFOLLOW);
}
int lstat(const char* path, struct stat* info) ALIAS("lstat64");

static int Fcntl(int fd, int command, long argument) {
  return (int)tavo_call(SYS_fcntl, (long)fd, (long)command, argument);
}
int fcntl64(int fd, int command, ...) ALIAS("Fcntl");
int fcntl(int fd, int command, ...) ALIAS("Fcntl");

int dup(int fd) { return (int)tavo_call(SYS_dup, (long)fd); }
int dup2(int from, int to) {
  if (from == to) return Fcntl(from, F_GETFD, 0) < 0 ? -1 : to;
  return (int)tavo_call(SYS_dup3, (long)from, (long)to, 0);
}

int unlink(const char* path) { return (int)tavo_call(SYS_unlinkat, AT_FDCWD, (long)path, 0); }
int link(const char* from, const char* to) {
  return (int)tavo_call(SYS_linkat, AT_FDCWD, (long)from, AT_FDCWD, (long)to, 0);
}
int rename(const char* from, const char* to) {
  return (int)tavo_call(SYS_renameat, AT_FDCWD, (long)from, AT_FDCWD, (long)to);
}
ssize_t readlink(const char* path, char* into, size_t room) {
  return tavo_call(SYS_readlinkat, AT_FDCWD, (long)path, (long)into, (long)room);
}
int unlinkat(int directory, const char* path, int flags) {
  return (int)tavo_call(SYS_unlinkat, (long)directory, (long)path, (long)flags);
}
int linkat(int fromDirectory, const char* from, int toDirectory, const char* to, int flags) {
  return (int)tavo_call(SYS_linkat, (long)fromDirectory, (long)from, (long)toDirectory, (long)to, (long)flags);
}
int renameat(int fromDirectory, const char* from, int toDirectory, const char* to) {
  return (int)tavo_call(SYS_renameat, (long)fromDirectory, (long)from, (long)toDirectory, (long)to);
}
ssize_t readlinkat(int directory, const char* path, char* into, size_t room) {
  return tavo_call(SYS_readlinkat, (long)directory, (long)path, (long)into, (long)room);
}
int mkdirat(int directory, const char* path, mode_t mode) {
  return (int)tavo_call(SYS_mkdirat, (long)directory, (long)path, (long)mode);
}
int chdir(const char* path) { return (int)tavo_call(SYS_chdir, (long)path); }
int fchdir(int fd) { return (int)tavo_call(SYS_fchdir, (long)fd); }
mode_t umask(mode_t mask) { return (mode_t)tavo_call(SYS_umask, (long)mask); }
int access(const char* path, int mode) { return (int)tavo_call(SYS_faccessat, AT_FDCWD, (long)path, (long)mode); }
int fchmod(int fd, mode_t mode) { return (int)tavo_call(SYS_fchmod, (long)fd, (long)mode); }
int fchown(int fd, uid_t owner, gid_t group) { return (int)tavo_call(SYS_fchown, (long)fd, (long)owner, (long)group); }
int futimens(int fd, const struct timespec times[2]) {
  return (int)tavo_call(SYS_utimensat, (long)fd, 0, (long)times, 0);
}
char* getcwd(char* into, size_t room) { return tavo_call(SYS_getcwd, (long)into, (long)room) < 0 ? 0 : into; }

int poll(struct pollfd* fds, nfds_t count, int milliseconds) {
  struct timespec limit = {milliseconds / 1000, (milliseconds % 1000) * 1000000L};
  return (int)tavo_call(SYS_ppoll, (long)fds, (long)count, milliseconds < 0 ? 0 : (long)&limit, 0, 8);
}

/* ---- The terminal ------------------------------------------------------------ */

static int Ioctl(int fd, unsigned long request, void* argument) {
  return (int)tavo_call(SYS_ioctl, (long)fd, (long)request, (long)argument);
}
int ioctl(int fd, unsigned long request, ...) ALIAS("Ioctl");

int tcgetattr(int fd, struct termios* settings) { return Ioctl(fd, TCGETS, settings); }
int tcsetattr(int fd, int when, const struct termios* settings) {
  if (when < TCSANOW || when > TCSAFLUSH) {
    gErrno = EINVAL;
    return -1;
  }
  return Ioctl(fd, TCSETS + when, (void*)settings);
}
int isatty(int fd) {
  struct termios settings;
  return tcgetattr(fd, &settings) == 0;
}
pid_t tcgetpgrp(int fd) {
  int group;
  return Ioctl(fd, TIOCGPGRP, &group) < 0 ? -1 : group;
}

/* ---- The process ------------------------------------------------------------- */

pid_t getpid(void) { return (pid_t)tavo_call(SYS_getpid); }
pid_t getpgrp(void) { return (pid_t)tavo_call(SYS_getpgid, 0); }
uid_t geteuid(void) { return (uid_t)tavo_call(SYS_geteuid); }
gid_t getegid(void) { return (gid_t)tavo_call(SYS_getegid); }

int execve(const char* path, char* const argv[], char* const environment[]) {
  return (int)tavo_call(SYS_execve, (long)path, (long)argv, (long)environment);
}
pid_t waitpid(pid_t pid, int* status, int options) {
  return (pid_t)tavo_call(SYS_wait4, (long)pid, (long)status, (long)options, 0);
}
int kill(pid_t pid, int signal) { return (int)tavo_call(SYS_kill, (long)pid, (long)signal); }

void _exit(int status) {
  for (;;) tavo_call(SYS_exit_group, status);
}

time_t time(time_t* into) {
  struct timespec now;
  tavo_call(SYS_clock_gettime, CLOCK_REALTIME, (long)&now);
  if (into != 0) *into = now.tv_sec;
  return now.tv_sec;
}
clock_t clock(void) {
  struct timespec used;
  if (tavo_call(SYS_clock_gettime, CLOCK_PROCESS_CPUTIME_ID, (long)&used) != 0) return (clock_t)-1;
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
  if (tavo_call(SYS_rt_sigaction, signal, action != 0 ? (long)&mine : 0, old != 0 ? (long)&before : 0, 8) < 0)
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
  return (int)tavo_call(SYS_rt_sigprocmask, (long)how, (long)set, (long)old, 8);
}

int raise(int signal) { return kill(getpid(), signal); }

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
