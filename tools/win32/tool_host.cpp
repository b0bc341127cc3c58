#include "win32/tool_host.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace tavo {

void InstallSignalHandlers(BrokenPipe) { InstallCtrlHandler(); }

void OpenMissingStandardDescriptors() {
  _setmode(0, _O_BINARY);
  _setmode(1, _O_BINARY);
}

std::uint16_t DosErrorForErrno(int error, const char* path) {
  switch (error) {
    case ENOENT: {
      // A missing file, or a missing directory on the way to it.
      if (path != nullptr) {
        std::string directory(path);
        const std::size_t slash = directory.find_last_of("\\/");
        if (slash != std::string::npos) {
          directory.resize(slash + 1);
          const DWORD attributes = ::GetFileAttributesA(directory.c_str());
          if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
            return dos_error::kPathNotFound;
          }
        }
      }
      return dos_error::kFileNotFound;
    }
    case ENOTDIR:
    case ENAMETOOLONG:
    case EINVAL:
      return dos_error::kPathNotFound;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS:
      return dos_error::kAccessDenied;
    case EMFILE:
    case ENFILE:
      return dos_error::kTooManyOpenFiles;
    default:
      return 31;  // general failure
  }
}

std::unique_ptr<Win32Dos> MakeExtractionLayer() {
  return std::make_unique<Win32Dos>(::GetStdHandle(STD_INPUT_HANDLE), ::GetStdHandle(STD_ERROR_HANDLE));
}

std::size_t OwnExecutablePath(const char*, std::span<char> into) {
  if (into.size() < 2) return 0;
  const DWORD n = ::GetModuleFileNameA(nullptr, into.data(), static_cast<DWORD>(into.size()));
  if (n == 0 || n >= into.size()) return 0;
  into[n] = '\0';
  return n;
}

}  // namespace tavo
