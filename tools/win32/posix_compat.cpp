// The POSIX calls the tool makes that the C runtime of Windows lacks.
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#include <winioctl.h>
#include <winternl.h>

#include <cstring>

#include "win32/posix_compat.h"
#include "win32/tool_host.h"

// Answers POSIX-style calls with Win32 ones: the descriptor functions fetch the handle behind `fd`
// and ask the system about it, while the path functions pass UTF-8 names through WideText to the C
// runtime's wide calls. IsTerminalDescriptor relies on IsNullDevice, which looks up its ntdll
// query once and gives false when that is missing or the handle is unusable. The descriptor reads
// and the temporary file report failure as -1.
bool IsNullDevice(void* handle) {
  // The device type of the handle's file, as the system keeps it; a console
  // or a port has another one.
  using QueryVolume = NTSTATUS(NTAPI*)(HANDLE, PIO_STATUS_BLOCK, PVOID, ULONG, FS_INFORMATION_CLASS);
  static const auto query = reinterpret_cast<QueryVolume>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryVolumeInformationFile")));
  if (query == nullptr || handle == nullptr || handle == INVALID_HANDLE_VALUE) return false;
  IO_STATUS_BLOCK status{};
  FILE_FS_DEVICE_INFORMATION device{};
  return query(handle, &status, &device, sizeof device, FileFsDeviceInformation) >= 0 &&
         device.DeviceType == FILE_DEVICE_NULL;
}

int IsTerminalDescriptor(int fd) {
  HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  // Disk files and pipes stop here; NUL passes as FILE_TYPE_CHAR just as a console does, hence the
  // second question.
  if (handle == INVALID_HANDLE_VALUE || handle == nullptr || GetFileType(handle) != FILE_TYPE_CHAR) return 0;
  return IsNullDevice(handle) ? 0 : 1;
}

long long pread(int fd, void* into, unsigned long long count, long long offset) {
  HANDLE file = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  if (file == INVALID_HANDLE_VALUE) return -1;
  // A read at a position moves the file pointer on Windows: put it back.
  LARGE_INTEGER zero{}, here{};
  if (!SetFilePointerEx(file, zero, &here, FILE_CURRENT)) return -1;
  OVERLAPPED at{};
  // An offset of 0x120000000 gives Offset 0x20000000 and OffsetHigh 1.
  at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFF);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD got = 0;
  // ReadFile takes a 32-bit count: 4 GiB cut to 32 bits would be 0 and look like the file's end. A
  // larger request is capped at 1 GiB and comes back short.
  const DWORD want = count < 0x40000000u ? static_cast<DWORD>(count) : 0x40000000u;
  const BOOL ok = ReadFile(file, into, want, &got, &at);
  // Saved before the pointer is put back, as that call may change the last error.
  const DWORD error = GetLastError();
  SetFilePointerEx(file, here, nullptr, FILE_BEGIN);
  if (!ok) return error == ERROR_HANDLE_EOF ? 0 : -1;
  return got;
}

int TemporaryFileGoneOnClose(char* pattern) {
  const std::size_t length = std::strlen(pattern);
  if (length < 6 || std::strcmp(pattern + length - 6, "XXXXXX") != 0) return -1;
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  // The process id in the upper half gives two processes starting in the same tick different
  // names.
  unsigned long long x = GetTickCount64() ^ (static_cast<unsigned long long>(GetCurrentProcessId()) << 32);
  for (int attempt = 0; attempt < 100; ++attempt) {
    for (std::size_t i = length - 6; i < length; ++i) {
      x = x * 6364136223846793005ull + 1442695040888963407ull;
      pattern[i] = kLetters[(x >> 33) % (sizeof kLetters - 1)];
    }
    HANDLE file = CreateFileW(tavo::WideText(pattern).c_str(), GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      // CREATE_NEW tests and creates in one step, so a taken name fails here and the same six
      // places are refilled.
      if (GetLastError() == ERROR_FILE_EXISTS) continue;
      return -1;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_RDWR | _O_BINARY);
    // Once the descriptor exists it owns the handle, and closing it deletes the file; without one
    // the handle is closed here.
    if (fd < 0) CloseHandle(file);
    return fd;
  }
  return -1;
}

namespace tavo::tool {

int open(const char* path, int flags, int mode) { return ::_wopen(WideText(path).c_str(), flags, mode); }
int StatPath(const std::string& path, struct stat& status) {
  // The C runtime finds nothing behind a trailing separator, and takes a
  // drive alone for no path: the directory they name is asked for.
  std::string asked = path;
  if (asked.size() == 2 && asked[1] == ':') asked += '.';
  // "dir\\" becomes "dir", but "C:\" keeps its separator, since "C:" means the drive's current
  // directory; a lone "\" stays too.
  while (asked.size() > 1 && (asked.back() == '\\' || asked.back() == '/') && !(asked.size() == 3 && asked[1] == ':')) {
    asked.pop_back();
  }
  return ::_wstat64(WideText(asked).c_str(), &status);
}
int access(const char* path, int mode) { return ::_waccess(WideText(path).c_str(), mode); }
int chdir(const char* path) { return ::_wchdir(WideText(path).c_str()); }
int unlink(const char* path) { return ::_wunlink(WideText(path).c_str()); }
int rename(const char* from, const char* to) { return ::_wrename(WideText(from).c_str(), WideText(to).c_str()); }
int mkdir(const char* path, int) { return ::_wmkdir(WideText(path).c_str()); }
int rmdir(const char* path) { return ::_wrmdir(WideText(path).c_str()); }
int chmod(const char* path, int mode) { return ::_wchmod(WideText(path).c_str(), mode); }

}  // namespace tavo::tool
