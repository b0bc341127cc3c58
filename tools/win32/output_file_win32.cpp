// The tool's output files on Windows: the bytes go to a temporary file with
// a random name, created exclusively in the target's directory, which is
// moved over the target with MoveFileExW only once complete. Paths are
// UTF-8, and reach the system wide. Ctrl-C and the
// like remove it. NUL is written into directly, as is standard output for
// `-` (never a console).
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <cerrno>
#include <cstring>
#include <random>

#include "host_path.h"
#include "output_file.h"
#include "win32/tool_host.h"

namespace tavo::tool {

namespace {

// The temporary file of the output being written. Only one output is
// written at a time.
wchar_t pendingTemporary[32768];
volatile LONG pendingSet = 0;

BOOL WINAPI RemovePending(DWORD) {
  // Opened shared for deletion: it goes when the process ends. It may have
  // taken the read-only attribute of the file it is to replace.
  if (pendingSet != 0) {
    ::SetFileAttributesW(pendingTemporary, FILE_ATTRIBUTE_NORMAL);
    ::DeleteFileW(pendingTemporary);
  }
  return FALSE;  // the run ends as it would have
}

void WatchConsole() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  ::SetConsoleCtrlHandler(RemovePending, TRUE);
}

void SetPending(const std::string& path) {
  pendingSet = 0;
  const std::wstring wide = WideText(path);
  if (!wide.empty() && wide.size() < std::size(pendingTemporary)) {
    std::memcpy(pendingTemporary, wide.c_str(), (wide.size() + 1) * sizeof(wchar_t));
    pendingSet = 1;
  }
}

std::string DirectoryOf(const std::string& path) {
  const std::size_t slash = path.find_last_of("\\/");
  if (slash == std::string::npos) return path.size() >= 2 && path[1] == ':' ? path.substr(0, 2) : ".";
  return path.substr(0, slash + 1 == 1 || (slash == 2 && path[1] == ':') ? slash + 1 : slash);
}

std::string Win32Problem() {
  wchar_t text[512];
  const DWORD n = ::FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, ::GetLastError(),
                                   0, text, static_cast<DWORD>(std::size(text)), nullptr);
  std::string out = Utf8Text(std::wstring(text, n));
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == '.')) out.pop_back();
  return out.empty() ? std::string("failed") : out;
}

}  // namespace

bool OutputFile::Fail(const std::string& what) {
  problem = what;
  Abandon();
  return false;
}

bool OutputFile::Open(const std::string& path, bool) {
  problem.clear();
  if (path == "-") {
    if (isatty(1) != 0) return Fail("will not write binary data to a console");
    _setmode(1, _O_BINARY);
    fd_ = 1;
    direct_ = true;
    return true;
  }
  struct stat st {};
  const bool exists = StatPath(path, st) == 0;
  if (exists && (st.st_mode & _S_IFMT) == _S_IFDIR) return Fail("is a directory");
  if (!exists || (st.st_mode & _S_IFMT) == _S_IFCHR) {
    // A device, which the C runtime's stat may not find at all: opening
    // what is there tells. NUL is written into; any other device is taken
    // for a console, as the C runtime takes it. A name with nothing there
    // is an ordinary new file.
    HANDLE device = ::CreateFileW(WideText(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (device == INVALID_HANDLE_VALUE) {
      if (exists) return Fail(Win32Problem());
    } else if (::GetFileType(device) != FILE_TYPE_CHAR) {
      ::CloseHandle(device);
    } else if (!IsNullDevice(device)) {
      ::CloseHandle(device);
      return Fail("will not write binary data to a console");
    } else {
      fd_ = _open_osfhandle(reinterpret_cast<intptr_t>(device), _O_WRONLY | _O_BINARY);
      if (fd_ < 0) {
        ::CloseHandle(device);
        return Fail("no descriptor for the device");
      }
      direct_ = true;
      return true;
    }
  }
  if (exists && (st.st_mode & _S_IFMT) != _S_IFREG) return Fail("not a regular file or a device");
  final_ = path;

  WatchConsole();
  const std::string dir = DirectoryOf(final_);
  const std::string prefix = dir == "." ? std::string() : (dir.back() == '\\' || dir.back() == '/' || dir.back() == ':' ? dir : dir + "\\");
  std::random_device random;
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
    std::string name = prefix + ".tavo-";
    for (int i = 0; i < 10; ++i) name += kLetters[random() % (sizeof kLetters - 1)];
    SetPending(name);
    HANDLE file = ::CreateFileW(WideText(name).c_str(), GENERIC_WRITE, FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      SetPending("");
      if (::GetLastError() != ERROR_FILE_EXISTS) return Fail(Win32Problem());
      continue;
    }
    fd_ = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_WRONLY | _O_BINARY);
    if (fd_ < 0) {
      ::CloseHandle(file);
      ::DeleteFileW(WideText(name).c_str());
      SetPending("");
      return Fail("no descriptor for the temporary file");
    }
    temporary_ = name;
  }
  if (fd_ < 0) return Fail("no free temporary name");
  return true;
}

bool OutputFile::Write(std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const std::size_t chunk = bytes.size() - done < (1u << 30) ? bytes.size() - done : (1u << 30);
    const int n = _write(fd_, bytes.data() + done, static_cast<unsigned>(chunk));
    if (n < 0) {
      problem = std::strerror(errno);
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool OutputFile::Commit() {
  if (direct_) {
    const bool closed = fd_ == 1 || _close(fd_) == 0;
    fd_ = -1;
    if (!closed) problem = std::strerror(errno);
    return closed;
  }
  const int fd = fd_;
  fd_ = -1;
  if (_close(fd) != 0) return Fail(std::strerror(errno));
  // A file replaced lends its attributes to the new one, as it keeps its
  // permission bits elsewhere; a read-only one, which the move would not
  // replace, is made writable for it and stays read-only if the move fails.
  constexpr DWORD kKept = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                          FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
  const std::wstring target = WideText(final_);
  const std::wstring temporary = WideText(temporary_);
  const DWORD old = ::GetFileAttributesW(target.c_str());
  const DWORD kept = old == INVALID_FILE_ATTRIBUTES || (old & FILE_ATTRIBUTE_DIRECTORY) != 0 ? 0 : old & kKept;
  if (kept != 0) ::SetFileAttributesW(temporary.c_str(), kept);
  const DWORD writable = kept & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
  const bool unlocked = (kept & FILE_ATTRIBUTE_READONLY) != 0 &&
                        ::SetFileAttributesW(target.c_str(), writable != 0 ? writable : FILE_ATTRIBUTE_NORMAL);
  if (!::MoveFileExW(temporary.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    const std::string why = Win32Problem();
    if (unlocked) ::SetFileAttributesW(target.c_str(), kept);
    ::SetFileAttributesW(temporary.c_str(), FILE_ATTRIBUTE_NORMAL);  // so that it can be removed
    return Fail(why);
  }
  SetPending("");
  temporary_.clear();
  return true;
}

void OutputFile::Abandon() {
  if (fd_ >= 0 && fd_ != 1) _close(fd_);
  fd_ = -1;
  if (!temporary_.empty()) {
    ::DeleteFileW(WideText(temporary_).c_str());
    SetPending("");
    temporary_.clear();
  }
}

}  // namespace tavo::tool
