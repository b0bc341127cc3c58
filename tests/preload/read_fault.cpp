// Loaded into a tool run with LD_PRELOAD: a positioned read of a file that
// covers the byte at TAVO_FAIL_READ_AT fails with EIO, as a bad sector of a
// disk would. Reads of the standard descriptors are left alone.
#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <sys/types.h>

namespace {

using PreadFunction = ssize_t (*)(int, void*, size_t, off_t);

ssize_t FaultyPread(const char* realName, int fd, void* buffer, size_t count, off_t offset) {
  static PreadFunction real = nullptr;
  if (real == nullptr) real = reinterpret_cast<PreadFunction>(dlsym(RTLD_NEXT, realName));
  if (const char* at = std::getenv("TAVO_FAIL_READ_AT"); at != nullptr && fd > 2) {
    const off_t bad = static_cast<off_t>(std::atoll(at));
    if (offset <= bad && bad < offset + static_cast<off_t>(count)) {
      errno = EIO;
      return -1;
    }
  }
  return real(fd, buffer, count, offset);
}

}  // namespace

extern "C" ssize_t pread(int fd, void* buffer, size_t count, off_t offset) {
  return FaultyPread("pread", fd, buffer, count, offset);
}

extern "C" ssize_t pread64(int fd, void* buffer, size_t count, off_t offset) {
  return FaultyPread("pread64", fd, buffer, count, offset);
}
