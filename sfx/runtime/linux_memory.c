/* The memory functions of the extractor's own C library that the
 * decoders and the block pump call with whole blocks, built for speed:
 * the copies, and memchr, by which the run-length stage finds its marker.
 * (The file is compiled so that the compiler does not turn these loops
 * back into calls of themselves.) */
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#if defined(__x86_64__)

/* Eight bytes a step, then the rest: faster than a byte string on some
 * processors, and as fast on the others. */
void* memcpy(void* restrict to, const void* restrict from, size_t count) {
  void* result = to;
  size_t words = count >> 3;
  __asm__ volatile("rep movsq" : "+D"(to), "+S"(from), "+c"(words) : : "memory");
  count &= 7;
  __asm__ volatile("rep movsb" : "+D"(to), "+S"(from), "+c"(count) : : "memory");
  return result;
}

void* memset(void* to, int c, size_t count) {
  void* result = to;
  __asm__ volatile("rep stosb" : "+D"(to), "+c"(count) : "a"(c) : "memory");
  return result;
}

void* memmove(void* to, const void* from, size_t count) {
  if ((uintptr_t)to - (uintptr_t)from >= count) return memcpy(to, from, count);
  /* Overlapping, the target behind: from the end down. */
  void* result = to;
  to = (char*)to + count - 1;
  from = (const char*)from + count - 1;
  __asm__ volatile("std\n\trep movsb\n\tcld" : "+D"(to), "+S"(from), "+c"(count) : : "memory");
  return result;
}

#else

void* memcpy(void* restrict to, const void* restrict from, size_t count) {
  unsigned char* d = to;
  const unsigned char* s = from;
  for (; count >= 8; count -= 8, d += 8, s += 8) {
    uint64_t word;
    __builtin_memcpy(&word, s, 8);
    __builtin_memcpy(d, &word, 8);
  }
  for (; count != 0; --count) *d++ = *s++;
  return to;
}

void* memset(void* to, int c, size_t count) {
  unsigned char* d = to;
  for (; count != 0; --count) *d++ = (unsigned char)c;
  return to;
}

void* memmove(void* to, const void* from, size_t count) {
  if ((uintptr_t)to - (uintptr_t)from >= count) return memcpy(to, from, count);
  unsigned char* d = (unsigned char*)to + count;
  const unsigned char* s = (const unsigned char*)from + count;
  while (count-- != 0) *--d = *--s;
  return to;
}

#endif

/* Eight bytes at a time once aligned: a word holds the byte where
 * word ^ pattern has a zero byte. */
void* memchr(const void* bytes, int c, size_t count) {
  const unsigned char* p = bytes;
  const unsigned char byte = (unsigned char)c;
  for (; count != 0 && ((uintptr_t)p & 7) != 0; --count, ++p)
    if (*p == byte) return (void*)p;
  const uint64_t ones = 0x0101010101010101ULL, highs = 0x8080808080808080ULL, pattern = ones * byte;
  for (; count >= 8; count -= 8, p += 8) {
    uint64_t word;
    __builtin_memcpy(&word, p, 8);
    word ^= pattern;
    if (((word - ones) & ~word & highs) != 0) break;
  }
  for (; count != 0; --count, ++p)
    if (*p == byte) return (void*)p;
  return 0;
}
