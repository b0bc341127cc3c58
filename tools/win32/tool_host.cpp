/*
 * Answers the tool's questions to the system through Win32 calls: console output, error codes,
 * paths, file times and identities, and the command line. Much of it moves text between three
 * forms: the ANSI code page of the narrow strings, the UTF-16 of the wide calls, and UTF-8 for
 * text to be shown. The helpers in the unnamed namespace do that for the argument and wildcard
 * functions, which look at the wide names first and set apart those the code page cannot carry.
 * The functions share no variables, and most report failure by their result: zero, false, nothing
 * or a fallback.
 */
#include "win32/tool_host.h"

#include "tool_text.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

// The C runtime's own parse of the wide command line, word for word the one
// that gives the narrow arguments.
extern "C" {
struct WideStartInfo {
  int newMode;
};
int __wgetmainargs(int* argc, wchar_t*** argv, wchar_t*** environment, int expandWildcards, WideStartInfo* info);
}

namespace tavo {

void InstallSignalHandlers(BrokenPipe) { InstallCtrlHandler(); }

void OpenMissingStandardDescriptors() {
  // In text mode the runtime would also take a 0x1A byte in the input as its end. The mode has to
  // be set before the first byte passes; standard error keeps its own.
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
          // The separator stays on, so that `C:\x` asks about the root `C:\` and not about `C:`,
          // the current directory of that drive. For `a\b.txt` the question is whether `a\` is a
          // directory; a bare name has no directory to ask about and is simply a missing file.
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

bool WriteToConsole(std::FILE* stream, const std::string& text) {
  HANDLE console = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
  DWORD mode = 0;
  // GetConsoleMode succeeds only on a console handle, so a file, a pipe or NUL returns false here,
  // before anything is flushed or written.
  if (console == INVALID_HANDLE_VALUE || console == nullptr || !::GetConsoleMode(console, &mode)) return false;
  std::fflush(stream);  // what the runtime holds comes first
  if (text.empty()) return true;
  // A byte of UTF-8 never gives more than one unit of UTF-16.
  std::wstring wide(text.size(), L'\0');
  // The count returned, not the size of the buffer, says how much to write: a two-byte letter such
  // as é fills one unit and leaves the other as a null. A failed conversion gives 0 and the loop
  // below does not run.
  const int units = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(),
                                          static_cast<int>(wide.size()));
  for (int done = 0; done < units;) {
    DWORD written = 0;
    if (!::WriteConsoleW(console, wide.data() + done, static_cast<DWORD>(units - done), &written, nullptr) ||
        written == 0) {
      break;  // a console takes what it can, as the extractor's text
    }
    done += static_cast<int>(written);
  }
  // True means that the stream is a console and the text was dealt with here, even if the loop
  // stopped early.
  return true;
}

std::unique_ptr<Win32Dos> MakeExtractionLayer() {
  return std::make_unique<Win32Dos>(::GetStdHandle(STD_INPUT_HANDLE), ::GetStdHandle(STD_ERROR_HANDLE));
}

std::size_t OwnExecutablePath(const char*, std::span<char> into) {
  // The core's lookup gives UTF-8; the C runtime takes the ANSI code page.
  // A path that code page cannot hold, even in its short form, is no path
  // for the tool.
  constexpr int kRoom = 32768;
  // A UTF-16 unit takes at most three bytes in UTF-8, so four for each leaves room for the longest
  // path Windows takes.
  std::vector<char> utf8(4 * kRoom);
  // With one argument this is the core's overload, not a call of this function to itself.
  const std::size_t n = OwnExecutablePath(std::span<char>(utf8));
  if (n == 0 || into.size() < 2) return 0;
  std::vector<wchar_t> wide(kRoom);
  const int units = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(n),
                                          wide.data(), kRoom - 1);
  if (units <= 0) return 0;
  // Writes straight into the caller's buffer, less one byte for the terminator, and returns the
  // length without it. A failed try may leave bytes behind, so the contents of `into` count only
  // when the result is not 0.
  auto toAnsi = [&](const wchar_t* path, int length) -> std::size_t {
    BOOL lossy = FALSE;
    const int bytes = ::WideCharToMultiByte(CP_ACP, 0, path, length, into.data(), static_cast<int>(into.size() - 1),
                                            nullptr, &lossy);
    if (bytes <= 0 || lossy) return 0;
    into[static_cast<std::size_t>(bytes)] = '\0';
    return static_cast<std::size_t>(bytes);
  };
  wide[static_cast<std::size_t>(units)] = L'\0';
  if (const std::size_t bytes = toAnsi(wide.data(), units)) return bytes;
  // A directory named in characters beyond that code page may still be
  // reached by its short name.
  std::vector<wchar_t> brief(kRoom);
  const DWORD length = ::GetShortPathNameW(wide.data(), brief.data(), kRoom);
  // On success the length leaves out the terminator; when the buffer is too small it is the size
  // needed instead, hence the upper check.
  if (length == 0 || length >= static_cast<DWORD>(kRoom)) return 0;
  return toAnsi(brief.data(), static_cast<int>(length));
}

bool SystemLocalTime(std::time_t when, std::tm& local) {
  // Moves the count from 1970 to the start of FILETIME in 1601, so dates before 1970 still give a
  // positive number.
  const long long seconds = static_cast<long long>(when) + kFileTimeSecondsBefore1970;
  // The upper bound keeps the product below within 63 bits; FileTimeToSystemTime refuses larger
  // values.
  if (seconds < 0 || seconds > 0x7FFFFFFFFFFFFFFFLL / kFileTimeTicksPerSecond) return false;
  const auto ticks = static_cast<unsigned long long>(seconds) * kFileTimeTicksPerSecond;
  FILETIME at{};
  at.dwLowDateTime = static_cast<DWORD>(ticks);
  at.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
  SYSTEMTIME utc{}, shown{};
  if (!::FileTimeToSystemTime(&at, &utc) || !::SystemTimeToTzSpecificLocalTime(nullptr, &utc, &shown)) return false;
  // Fields not set below stay zero, tm_yday among them, so it does not tell the day of the year.
  // Years count from 1900 and months from 0: March 2024 becomes 124 and 2.
  local = std::tm{};
  local.tm_year = shown.wYear - 1900;
  local.tm_mon = shown.wMonth - 1;
  local.tm_mday = shown.wDay;
  local.tm_hour = shown.wHour;
  local.tm_min = shown.wMinute;
  local.tm_sec = shown.wSecond;
  local.tm_wday = shown.wDayOfWeek;
  // Negative means unknown: the system's conversion does not say whether summer time was applied.
  local.tm_isdst = -1;
  return true;
}

std::time_t LastWriteTime(int fd, std::time_t fallback) {
  const auto file = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
  FILETIME written{};
  if (file == INVALID_HANDLE_VALUE || !::GetFileTime(file, nullptr, nullptr, &written)) return fallback;
  const unsigned long long ticks = static_cast<unsigned long long>(written.dwHighDateTime) << 32 | written.dwLowDateTime;
  // Dividing before the subtraction rounds down on both sides of 1970: a file written 1.5 seconds
  // before it gives -2. The cast to signed comes first, or such dates would wrap.
  return static_cast<std::time_t>(static_cast<long long>(ticks / kFileTimeTicksPerSecond) - kFileTimeSecondsBefore1970);
}

std::optional<FileIdentity> FileIdentityOf(const std::string& path) {
  // Attributes only: no sharing mode another process holds refuses it.
  const HANDLE file = ::CreateFileA(path.c_str(), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info{};
  const bool known = ::GetFileInformationByHandle(file, &info) != 0;
  ::CloseHandle(file);
  if (!known) return std::nullopt;
  return FileIdentity{static_cast<std::uint32_t>(info.dwVolumeSerialNumber),
                      static_cast<std::uint64_t>(info.nFileIndexHigh) << 32 | info.nFileIndexLow};
}

namespace {

std::wstring WideFromAnsi(const std::string& text) {
  if (text.empty() || text.size() > 0x7FFFFFFF) return std::wstring();
  // The first call only measures, the second fills. An empty string stands for empty input and for
  // failure alike.
  const int units = ::MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  if (units <= 0) return std::wstring();
  std::wstring wide(static_cast<std::size_t>(units), L'\0');
  ::MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), wide.data(), units);
  return wide;
}

std::string Utf8FromWide(const std::wstring& wide) {
  // A length of -1 takes the text up to its null and counts the terminator: é gives 3, and
  // pop_back leaves its 2 bytes. A result of 1 is empty text, 0 a failure.
  const int bytes = ::WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, nullptr, 0, nullptr, nullptr);
  if (bytes <= 1) return std::string();
  std::string text(static_cast<std::size_t>(bytes), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, text.data(), bytes, nullptr, nullptr);
  text.pop_back();
  return text;
}

// `wide` in the code page `page`, or nothing where a character has no place
// there of its own.
std::optional<std::string> AnsiFromWide(UINT page, const wchar_t* wide) {
  BOOL lossy = FALSE;
  const bool utf8 = page == CP_UTF8;
  // Without this flag an omega could quietly become O and `lossy` would stay false. For CP_UTF8
  // the call fails if given this flag or a pointer for `lossy`, so both are left out.
  const DWORD flags = utf8 ? 0 : WC_NO_BEST_FIT_CHARS;
  const int bytes = ::WideCharToMultiByte(page, flags, wide, -1, nullptr, 0, nullptr, utf8 ? nullptr : &lossy);
  // Empty text measures 1 and also gives nothing, so a caller that accepts empty text has to test
  // for it first.
  if (bytes <= 1 || lossy) return std::nullopt;
  std::string text(static_cast<std::size_t>(bytes), '\0');
  ::WideCharToMultiByte(page, flags, wide, -1, text.data(), bytes, nullptr, nullptr);
  text.pop_back();
  return text;
}

}  // namespace

unsigned AnsiCodePage() { return ::GetACP(); }

std::optional<std::string> ArgumentOutsideCodePage() {
  int argc = 0;
  wchar_t** argv = nullptr;
  wchar_t** environment = nullptr;
  WideStartInfo info{0};
  // The 0 turns off the runtime's wildcard expansion, so the arguments are looked at as typed. The
  // array belongs to the runtime and is not freed here.
  if (__wgetmainargs(&argc, &argv, &environment, 0, &info) != 0 || argv == nullptr) return std::nullopt;
  const UINT page = ::GetACP();
  if (page == CP_UTF8) return std::nullopt;  // every character has its place
  for (int i = 1; i < argc; ++i) {
    // An empty argument is skipped first, since AnsiFromWide would give nothing for it and it
    // would be reported as lost.
    if (argv[i][0] == L'\0' || AnsiFromWide(page, argv[i])) continue;
    return Utf8FromWide(argv[i]);
  }
  return std::nullopt;
}


std::vector<std::string> ExpandFileWildcards(const std::vector<std::string>& operands,
                                             std::vector<std::string>& beyondCodePage) {
  const UINT page = ::GetACP();
  std::vector<std::string> expanded;
  for (const std::string& operand : operands) {
    const std::size_t last = operand.find_last_of("\\/:");
    // For `src\*.c` the name starts at 4, for `C:*.c` at 2. A wildcard before that point does not
    // count, and the operand passes through unchanged.
    const std::size_t nameStart = last == std::string::npos ? 0 : last + 1;
    if (operand.find_first_of("*?", nameStart) == std::string::npos) {
      expanded.push_back(operand);
      continue;
    }
    // The names are looked at as the system keeps them: the narrow search
    // would give a look-alike for each character the code page lacks (an
    // omega as O), the name of another file or of none.
    const std::wstring pattern = WideFromAnsi(operand);
    // Cut from the wide text anew, because byte positions in the operand need not match units
    // here. With no separator, npos + 1 wraps to 0 and the directory is empty.
    const std::wstring directory = pattern.substr(0, pattern.find_last_of(L"\\/:") + 1);
    std::vector<std::string> matches;
    bool found = false;
    WIN32_FIND_DATAW entry;
    const HANDLE search = pattern.empty() ? INVALID_HANDLE_VALUE : ::FindFirstFileW(pattern.c_str(), &entry);
    if (search != INVALID_HANDLE_VALUE) {
      constexpr DWORD kSkipped = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
      do {
        // In a do-while, `continue` goes to the condition, so the search still moves on to the
        // next entry.
        if ((entry.dwFileAttributes & kSkipped) != 0) continue;
        // Set before the name is converted: an operand whose only matches lie beyond the code page
        // must not be kept as typed, as if nothing matched.
        found = true;
        if (std::optional<std::string> name = AnsiFromWide(page, entry.cFileName)) {
          // The search returns bare names, so the operand's own directory part is put back in
          // front as it was typed.
          matches.push_back(operand.substr(0, nameStart) + *name);
        } else {
          beyondCodePage.push_back(Utf8FromWide(directory + entry.cFileName));
        }
      } while (::FindNextFileW(search, &entry));
      ::FindClose(search);
    }
    if (!found) {
      expanded.push_back(operand);
      continue;
    }
    // The order of a search depends on the file system. Sorting is per operand and ignores case;
    // the operands keep their order, and a file matched by two of them appears twice.
    std::sort(matches.begin(), matches.end(),
              [](const std::string& a, const std::string& b) { return ::_stricmp(a.c_str(), b.c_str()) < 0; });
    expanded.insert(expanded.end(), matches.begin(), matches.end());
  }
  return expanded;
}

}  // namespace tavo

namespace tavo::tool {

std::string ArgumentText(const std::string& argument) {
  const std::string text = Utf8FromWide(WideFromAnsi(argument));
  // An empty result means an empty argument or a failed conversion; either way the original bytes
  // are returned.
  return text.empty() ? argument : text;
}

}  // namespace tavo::tool
