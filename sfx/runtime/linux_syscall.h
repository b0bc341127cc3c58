/* How the extractor's entry enters the kernel on Linux: a system call of
 * up to three arguments, which gives the kernel's result (a negative errno
 * value on failure). (Its C library goes through one routine of its own,
 * linux_libc.c.) */
#pragma once

#include <sys/syscall.h>

#if defined(__x86_64__)
static inline long tavo_syscall(long number, long a, long b, long c) {
  long result;
  __asm__ volatile("syscall" : "=a"(result) : "a"(number), "D"(a), "S"(b), "d"(c) : "rcx", "r11", "memory");
  return result;
}
#elif defined(__aarch64__)
static inline long tavo_syscall(long number, long a, long b, long c) {
  register long x8 __asm__("x8") = number;
  register long x0 __asm__("x0") = a;
  register long x1 __asm__("x1") = b;
  register long x2 __asm__("x2") = c;
  __asm__ volatile("svc 0" : "+r"(x0) : "r"(x8), "r"(x1), "r"(x2) : "memory");
  return x0;
}
#else
#error "the extractor's entry knows the system calls of x86-64 and AArch64 only"
#endif

#define TAVO_SYSCALL_ARGS(n, a, b, c, ...) tavo_syscall(n, (long)(a), (long)(b), (long)(c))
/* tavo_sys(SYS_x, arguments...): the call with the arguments it takes, the
 * rest 0. */
#define tavo_sys(...) TAVO_SYSCALL_ARGS(__VA_ARGS__, 0, 0, 0, 0)
