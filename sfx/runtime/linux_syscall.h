/* The one way the extractor's own C library enters the kernel on Linux:
 * a system call of up to five arguments, which gives the kernel's result
 * (a negative errno value on failure). */
#pragma once

#include <sys/syscall.h>

#if defined(__x86_64__)
static inline long tavo_syscall(long number, long a, long b, long c, long d, long e) {
  register long r10 __asm__("r10") = d;
  register long r8 __asm__("r8") = e;
  long result;
  __asm__ volatile("syscall"
                   : "=a"(result)
                   : "a"(number), "D"(a), "S"(b), "d"(c), "r"(r10), "r"(r8)
                   : "rcx", "r11", "memory");
  return result;
}
#elif defined(__aarch64__)
static inline long tavo_syscall(long number, long a, long b, long c, long d, long e) {
  register long x8 __asm__("x8") = number;
  register long x0 __asm__("x0") = a;
  register long x1 __asm__("x1") = b;
  register long x2 __asm__("x2") = c;
  register long x3 __asm__("x3") = d;
  register long x4 __asm__("x4") = e;
  __asm__ volatile("svc 0" : "+r"(x0) : "r"(x8), "r"(x1), "r"(x2), "r"(x3), "r"(x4) : "memory");
  return x0;
}
#else
#error "the extractor's own C library knows the system calls of x86-64 and AArch64 only"
#endif

#define TAVO_SYSCALL_ARGS(n, a, b, c, d, e, ...) tavo_syscall(n, (long)(a), (long)(b), (long)(c), (long)(d), (long)(e))
/* tavo_sys(SYS_x, arguments...): the call with the arguments it takes, the rest 0. */
#define tavo_sys(...) TAVO_SYSCALL_ARGS(__VA_ARGS__, 0, 0, 0, 0, 0, 0)
