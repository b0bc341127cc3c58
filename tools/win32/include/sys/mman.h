// Read-only mappings of whole files, the one use the tool makes of mmap, on
// Windows file mappings.
#pragma once

#include <cstddef>

#define PROT_READ 1
#define MAP_PRIVATE 2
#define MAP_FAILED (reinterpret_cast<void*>(-1))
#define MADV_SEQUENTIAL 2

void* mmap(void* address, std::size_t length, int protection, int flags, int fd, long long offset);
int munmap(void* address, std::size_t length);
inline int madvise(void*, std::size_t, int) { return 0; }
