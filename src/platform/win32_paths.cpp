// The Win32 layer's paths: a host path or an output path for the
// wide-character API, in its `\\?\` form where the plain API would refuse
// it; member names that Windows would take for something else; and the DOS
// codes of failed calls.
#include "platform/win32_layer.h"

#include <cerrno>
#include <cstring>
#include <cwchar>

#include "platform/cp437.h"

namespace tavo {

using win32_layer::DirectoryLength;
using win32_layer::kMaxWide;
using win32_layer::kTemporaryNameLength;
using win32_layer::NamePart;

namespace {

// Paths from this length on take the `\\?\` form: the plain API refuses a
// directory of more than MAX_PATH - 12 units, and a file of MAX_PATH - 1.
constexpr std::size_t kPlainLimit = MAX_PATH - 12;

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

// UTF-8 to UTF-16; gives the units written, 0 on failure. `into` gets a NUL.
std::size_t FromUtf8(const char* text, std::size_t length, wchar_t* into, std::size_t room) {
  if (length == 0) {
    if (room == 0) return 0;
    into[0] = L'\0';
    return 0;
  }
  if (length > 0x7FFFFFFF || room < 2) return 0;
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, text, static_cast<int>(length), into,
                                      static_cast<int>(room - 1));
  if (n <= 0) return 0;
  into[n] = L'\0';
  return static_cast<std::size_t>(n);
}

bool EqualsUpper(const char* text, std::size_t length, const char* upper) {
  for (std::size_t i = 0; i < length; ++i) {
    char c = text[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (upper[i] == '\0' || c != upper[i]) return false;
  }
  return upper[length] == '\0';
}

wchar_t gPathScratch[kMaxWide];  // for the calls that take one path at a time

}  // namespace

std::size_t win32_layer::DirectoryLength(const wchar_t* path) {
  std::size_t length = 0;
  for (std::size_t i = 0; path[i] != L'\0'; ++i) {
    if (IsSeparator(path[i]) || path[i] == L':') length = i + 1;
  }
  return length;
}

const char* win32_layer::NamePart(const char* path) {
  const char* name = path;
  for (const char* p = path; *p != '\0'; ++p) {
    if (*p == '\\' || *p == ':') name = p + 1;
  }
  return name;
}

std::size_t LongPathForm(const wchar_t* full, std::span<wchar_t> into) {
  const std::size_t length = std::wcslen(full);
  const wchar_t* rest = full;
  const wchar_t* prefix = L"\\\\?\\";
  if (full[0] == L'\\' && full[1] == L'\\') {
    if (full[2] == L'?' || full[2] == L'.') {
      // Already in a device or long form.
      if (length + 1 > into.size()) return 0;
      std::memcpy(into.data(), full, (length + 1) * sizeof(wchar_t));
      return length;
    }
    prefix = L"\\\\?\\UNC\\";
    rest = full + 2;
  }
  const std::size_t prefixLength = std::wcslen(prefix);
  const std::size_t restLength = length - static_cast<std::size_t>(rest - full);
  if (prefixLength + restLength + 1 > into.size()) return 0;
  std::memcpy(into.data(), prefix, prefixLength * sizeof(wchar_t));
  std::memcpy(into.data() + prefixLength, rest, (restLength + 1) * sizeof(wchar_t));
  return prefixLength + restLength;
}

std::size_t WidePath(const char* path, bool hostPath, std::span<wchar_t> into) {
  static wchar_t typed[kMaxWide];
  const std::size_t length = std::strlen(path);
  std::size_t units = 0;
  if (hostPath) {
    units = FromUtf8(path, length, typed, kMaxWide);
    if (units == 0) return 0;
  } else {
    const char* name = NamePart(path);
    const std::size_t prefixLength = static_cast<std::size_t>(name - path);
    if (prefixLength > 0) {
      units = FromUtf8(path, prefixLength, typed, kMaxWide);
      if (units == 0) return 0;
    }
    for (const char* p = name; *p != '\0'; ++p) {
      if (units + 2 > kMaxWide) return 0;
      typed[units++] = static_cast<wchar_t>(Glyph(static_cast<std::uint8_t>(*p)));
    }
    typed[units] = L'\0';
    if (units == 0) return 0;
  }
  if (typed[0] == L'\\' && typed[1] == L'\\' && (typed[2] == L'?' || typed[2] == L'.')) {
    return LongPathForm(typed, into);  // given in a long or device form already
  }
  const DWORD full = ::GetFullPathNameW(typed, static_cast<DWORD>(kMaxWide), gPathScratch, nullptr);
  if (full == 0 || full >= kMaxWide) return 0;
  // An output path's staged file stands beside it under a name that may be
  // longer than the member's: both must fit the plain API to use it.
  const std::size_t staged = hostPath ? 0 : DirectoryLength(gPathScratch) + kTemporaryNameLength;
  if (full < kPlainLimit && staged < kPlainLimit) {
    // Short enough for the plain API: the path as typed, which the system
    // resolves as it would for any program.
    if (units + 1 > into.size()) return 0;
    std::memcpy(into.data(), typed, (units + 1) * sizeof(wchar_t));
    return units;
  }
  return LongPathForm(gPathScratch, into);
}

namespace {

// What a failed Win32 call's error means: as a DOS error code, and as the
// errno value that says the same.
struct ErrorMeaning {
  std::uint16_t win32;
  std::uint8_t dos, host;
};
constexpr ErrorMeaning kErrorMeanings[] = {
    {ERROR_FILE_NOT_FOUND, dos_error::kFileNotFound, ENOENT},
    {ERROR_PATH_NOT_FOUND, dos_error::kPathNotFound, ENOENT},
    {ERROR_BAD_NETPATH, dos_error::kPathNotFound, ENOENT},
    {ERROR_BAD_NET_NAME, dos_error::kPathNotFound, ENOENT},
    {ERROR_FILENAME_EXCED_RANGE, dos_error::kPathNotFound, ENAMETOOLONG},
    {ERROR_INVALID_NAME, dos_error::kPathNotFound, EINVAL},
    {ERROR_BAD_PATHNAME, dos_error::kPathNotFound, EINVAL},
    {ERROR_DIRECTORY, dos_error::kPathNotFound, EINVAL},
    {ERROR_TOO_MANY_OPEN_FILES, dos_error::kTooManyOpenFiles, EMFILE},
    {ERROR_ACCESS_DENIED, dos_error::kAccessDenied, EACCES},
    {ERROR_SHARING_VIOLATION, dos_error::kAccessDenied, EACCES},
    {ERROR_LOCK_VIOLATION, dos_error::kAccessDenied, EACCES},
    {ERROR_FILE_EXISTS, dos_error::kAccessDenied, EEXIST},
    {ERROR_ALREADY_EXISTS, dos_error::kAccessDenied, EEXIST},
    {ERROR_WRITE_PROTECT, dos_error::kAccessDenied, EROFS},
    {ERROR_INVALID_DRIVE, dos_error::kInvalidDrive, ENOENT},
    {ERROR_DISK_FULL, 31, ENOSPC},
    {ERROR_HANDLE_DISK_FULL, 31, ENOSPC},
};

// Any other: a general failure (31), EIO.
ErrorMeaning MeaningOf(unsigned long error) {
  for (const ErrorMeaning& meaning : kErrorMeanings) {
    if (meaning.win32 == error) return meaning;
  }
  return {0, 31, EIO};
}

}  // namespace

std::uint16_t DosErrorForWin32(unsigned long error) { return MeaningOf(error).dos; }

#ifdef TAVO_EXTRACTOR_ONLY
// The extractor speaks DOS and never reads the host's reason: it is left
// out of its build.
int HostErrorForWin32(unsigned long) { return 0; }
#else
int HostErrorForWin32(unsigned long error) { return MeaningOf(error).host; }
#endif

bool Win32Dos::NameIsUnsafeOnHost(const char* name) {
  const std::size_t length = std::strlen(name);
  if (length == 0) return false;
  const char last = name[length - 1];
  if (last == '.' || last == ' ') return true;
  // A device name is one whatever follows its first dot, and with blanks
  // before that dot.
  std::size_t base = 0;
  while (base < length && name[base] != '.') ++base;
  while (base > 0 && name[base - 1] == ' ') --base;
  static constexpr const char* kDevices[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
  for (const char* device : kDevices) {
    if (EqualsUpper(name, base, device)) return true;
  }
  if (base == 4 && (EqualsUpper(name, 3, "COM") || EqualsUpper(name, 3, "LPT"))) {
    const auto digit = static_cast<std::uint8_t>(name[3]);
    // 1 to 9, and the superscript two of code page 437, which Windows takes
    // as a digit here too.
    if ((digit >= '1' && digit <= '9') || digit == 0xFD) return true;
  }
  return false;
}

}  // namespace tavo
