/* The memory copies of the extractor's own C library, which the decoders
 * and the block pump call with whole blocks: built for speed. (The file
 * is compiled so that the compiler does not turn these loops back into
 * calls of themselves.) */
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#if defined(__x86_64__)

void* memcpy(void* restrict to, const void* restrict from, size_t count) {
  void* result = to;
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
