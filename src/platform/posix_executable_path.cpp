// The full path of the running executable, from which the host tool finds
// the extractor installed beside it. The extractor reads its own file by the
// path that OwnFileToRead gives (posix_own_file.cpp).
#include "platform/posix_layer.h"

#include <unistd.h>

namespace tavo {

std::size_t OwnExecutablePath(const char* argv0, std::span<char> into) {
  if (into.empty()) return 0;
#ifdef __linux__
  const ssize_t n = ::readlink(posix_layer::kRunningImage, into.data(), into.size() - 1);
  if (n > 0 && static_cast<std::size_t>(n) < into.size() - 1) {
    into[static_cast<std::size_t>(n)] = '\0';
    return static_cast<std::size_t>(n);
  }
#endif
  return ExecutableNamedBy(argv0, into);
}

}  // namespace tavo
