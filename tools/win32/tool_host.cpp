/*
 * Gives the tool its host services through Win32 calls, with UTF-8 on the tool's side and UTF-16
 * on the system's. WideText and Utf8Text are the crossing point: paths, arguments, console text
 * and wildcard matches are converted at the call that needs them. The two time functions convert
 * between seconds since 1970 and FILETIME ticks with the same pair of constants. Most failures
 * come back as a plain value (an empty string, false, nullopt or the caller's fallback) rather
 * than as an exception.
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

namespace tavo {

void InstallSignalHandlers(BrokenPipe) { InstallCtrlHandler(); }

// Sets modes only and opens nothing. It has to run before the first output, since text already
// written in text mode has had its line ends translated.
void OpenMissingStandardDescriptors() {
  _setmode(0, _O_BINARY);
  _setmode(1, _O_BINARY);
  _setmode(2, _O_BINARY);
}

// Converts in two calls: the first, without a buffer, gives the length, and the second fills a
// string of that size. The byte count is passed explicitly, so no terminator is counted and a NUL
// inside the text is carried over. The API takes an int length, so longer input gives an empty
// string, as does a failed conversion.
std::wstring WideText(const std::string& utf8) {
  if (utf8.empty() || utf8.size() > 0x7FFFFFFF) return std::wstring();
  const int units = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  if (units <= 0) return std::wstring();
  std::wstring wide(static_cast<std::size_t>(units), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), units);
  return wide;
}

std::string Utf8Text(const std::wstring& wide) {
  if (wide.empty() || wide.size() > 0x7FFFFFFF) return std::string();
  const int bytes =
      ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) return std::string();
  std::string text(static_cast<std::size_t>(bytes), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(), bytes, nullptr, nullptr);
  return text;
}

// A null pointer counts as empty text.
std::string Utf8Text(const wchar_t* wide) { return Utf8Text(std::wstring(wide != nullptr ? wide : L"")); }

std::vector<std::string> Utf8Arguments(int argc, wchar_t** argv) {
  std::vector<std::string> arguments;
  for (int i = 0; i < argc; ++i) arguments.push_back(Utf8Text(argv[i]));
  return arguments;
}

std::string TemporaryDirectory() {
  wchar_t path[MAX_PATH + 2];
  const DWORD units = ::GetTempPathW(MAX_PATH + 2, path);
  // On success the count leaves out the NUL, so it is at most 261 for this buffer of 262. A larger
  // value is the size needed, and `path` must not be read then.
  if (units == 0 || units > MAX_PATH + 1) return ".\\";
  return Utf8Text(std::wstring(path, units));
}

std::uint16_t DosErrorForErrno(int error, const char* path) {
  switch (error) {
    case ENOENT: {
      // A missing file, or a missing directory on the way to it.
      if (path != nullptr) {
        std::string directory(path);
        const std::size_t slash = directory.find_last_of("\\/");
        if (slash != std::string::npos) {
          // The separator is kept: for "C:\x" this asks about the root "C:\", not about "C:", the
          // drive's current directory. A path without a separator skips the question and counts as
          // a missing file.
          directory.resize(slash + 1);
          const DWORD attributes = ::GetFileAttributesW(WideText(directory).c_str());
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
  if (console == INVALID_HANDLE_VALUE || console == nullptr || !::GetConsoleMode(console, &mode)) return false;
  // WriteConsoleW goes past the stream's buffer, so text still held there would otherwise appear
  // after this text.
  std::fflush(stream);  // what the runtime holds comes first
  if (text.empty()) return true;
  // A byte of UTF-8 never gives more than one unit of UTF-16.
  std::wstring wide(text.size(), L'\0');
  const int units = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(),
                                          static_cast<int>(wide.size()));
  // The console may take fewer units than offered, so each round goes on from `done`. A failed
  // conversion gives 0 units and the loop does not run. The answer is true even after a break: it
  // says that the stream is a console, not that all of the text went out.
  for (int done = 0; done < units;) {
    DWORD written = 0;
    if (!::WriteConsoleW(console, wide.data() + done, static_cast<DWORD>(units - done), &written, nullptr) ||
        written == 0) {
      break;  // a console takes what it can, as the extractor's text
    }
    done += static_cast<int>(written);
  }
  return true;
}

std::unique_ptr<Win32Dos> MakeExtractionLayer() {
  return std::make_unique<Win32Dos>(::GetStdHandle(STD_INPUT_HANDLE), ::GetStdHandle(STD_ERROR_HANDLE));
}

// Calls the overload that takes only the buffer, not itself.
std::size_t OwnExecutablePath(const char*, std::span<char> into) { return OwnExecutablePath(into); }

bool SystemLocalTime(std::time_t when, std::tm& local) {
  const long long seconds = static_cast<long long>(when) + kFileTimeSecondsBefore1970;
  // FILETIME starts in 1601, so an earlier time is refused. The upper bound keeps the
  // multiplication below within a signed 64-bit value.
  if (seconds < 0 || seconds > 0x7FFFFFFFFFFFFFFFLL / kFileTimeTicksPerSecond) return false;
  const auto ticks = static_cast<unsigned long long>(seconds) * kFileTimeTicksPerSecond;
  FILETIME at{};
  at.dwLowDateTime = static_cast<DWORD>(ticks);
  at.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
  SYSTEMTIME utc{}, shown{};
  if (!::FileTimeToSystemTime(&at, &utc) || !::SystemTimeToTzSpecificLocalTime(nullptr, &utc, &shown)) return false;
  local = std::tm{};
  // tm counts years from 1900 and months from 0: January 2024 becomes year 124, month 0.
  local.tm_year = shown.wYear - 1900;
  local.tm_mon = shown.wMonth - 1;
  local.tm_mday = shown.wDay;
  local.tm_hour = shown.wHour;
  local.tm_min = shown.wMinute;
  local.tm_sec = shown.wSecond;
  local.tm_wday = shown.wDayOfWeek;
  // The system's answer does not tell whether daylight saving applied, so the field says unknown.
  local.tm_isdst = -1;
  return true;
}

std::time_t LastWriteTime(int fd, std::time_t fallback) {
  const auto file = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
  FILETIME written{};
  if (file == INVALID_HANDLE_VALUE || !::GetFileTime(file, nullptr, nullptr, &written)) return fallback;
  const unsigned long long ticks = static_cast<unsigned long long>(written.dwHighDateTime) << 32 | written.dwLowDateTime;
  // The division drops the fraction of a second. The subtraction is done signed, so a file dated
  // before 1970 gives a negative time.
  return static_cast<std::time_t>(static_cast<long long>(ticks / kFileTimeTicksPerSecond) - kFileTimeSecondsBefore1970);
}

// Opens the file just long enough to read its identity. The backup flag lets a directory be opened
// as well, and links are followed because no reparse point flag is given.
std::optional<FileIdentity> FileIdentityOf(const std::string& path) {
  // Attributes only: no sharing mode another process holds refuses it.
  const HANDLE file = ::CreateFileW(WideText(path).c_str(), FILE_READ_ATTRIBUTES,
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

std::vector<std::string> ExpandFileWildcards(const std::vector<std::string>& operands) {
  std::vector<std::string> expanded;
  for (const std::string& operand : operands) {
    const std::size_t last = operand.find_last_of("\\/:");
    // For "docs\*.txt" the name starts at 5, for "C:*.txt" at 2. A wildcard before that point, as
    // in "a*\b.txt", is not expanded.
    const std::size_t nameStart = last == std::string::npos ? 0 : last + 1;
    if (operand.find_first_of("*?", nameStart) == std::string::npos) {
      expanded.push_back(operand);
      continue;
    }
    std::vector<std::string> matches;
    WIN32_FIND_DATAW entry;
    const HANDLE search = ::FindFirstFileW(WideText(operand).c_str(), &entry);
    if (search != INVALID_HANDLE_VALUE) {
      constexpr DWORD kSkipped = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
      do {
        // The search gives bare names, so the operand's directory part is put back in front:
        // "docs\" and "a.txt" make "docs\a.txt".
        if ((entry.dwFileAttributes & kSkipped) == 0) matches.push_back(operand.substr(0, nameStart) + Utf8Text(entry.cFileName));
      } while (::FindNextFileW(search, &entry));
      ::FindClose(search);
    }
    // Also reached when the matches were all directories, hidden or system files.
    if (matches.empty()) {
      expanded.push_back(operand);
      continue;
    }
    // In name order as Windows compares names: without regard to case.
    std::sort(matches.begin(), matches.end(), [](const std::string& a, const std::string& b) {
      return ::CompareStringOrdinal(WideText(a).c_str(), -1, WideText(b).c_str(), -1, TRUE) == CSTR_LESS_THAN;
    });
    // Sorting is within one operand: operands keep their order, and a file that two of them match
    // is listed twice.
    expanded.insert(expanded.end(), matches.begin(), matches.end());
  }
  return expanded;
}

}  // namespace tavo
