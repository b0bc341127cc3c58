#include "win32/tool_host.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <cstdio>

namespace tavo {

std::uint16_t DosErrorForErrno(int error, const char* path) {
  switch (error) {
    case ENOENT: {
      // A missing file, or a missing directory on the way to it.
      const DWORD last = ::GetLastError();
      if (last == ERROR_PATH_NOT_FOUND) return dos_error::kPathNotFound;
      if (path != nullptr && last != ERROR_FILE_NOT_FOUND) {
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

}  // namespace tavo

namespace tavo::tool {

std::unique_ptr<Win32Dos> MakeFileLayer() {
  return std::make_unique<Win32Dos>(::GetStdHandle(STD_INPUT_HANDLE), ::GetStdHandle(STD_ERROR_HANDLE));
}

bool MoveOver(const std::string& from, const std::string& to) {
  return ::MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

std::string OwnProgramPath() {
  std::string path(32768, '\0');
  const DWORD n = ::GetModuleFileNameA(nullptr, path.data(), static_cast<DWORD>(path.size()));
  path.resize(n < path.size() ? n : 0);
  return path;
}

void SetBinaryOutput() {
  std::fflush(stdout);
  _setmode(_fileno(stdout), _O_BINARY);
}

}  // namespace tavo::tool
