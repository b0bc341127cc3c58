// The DOS services on Windows. This file and win32_dos.h are the only places
// that know about Win32: everything else sees the Dos interface.
#include "platform/win32_dos.h"

#include <windows.h>

#include <cstring>
#include <cwchar>

#include "platform/cp437.h"
#include "platform/wall_clock.h"

namespace tavo {
namespace {

// Bytes that draw and move the progress bar: written out at once so the bar
// moves while a member expands.
constexpr bool IsBarByte(std::uint8_t byte) { return byte == 0x08 || byte == 0xB0 || byte == 0xDB; }

bool IsUsable(void* handle) { return handle != nullptr && handle != INVALID_HANDLE_VALUE; }

// ---------------------------------------------------------------------------
// Paths.

// The longest path the wide-character API takes, in units with the NUL.
constexpr std::size_t kMaxWide = 32768;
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

// Length of the directory part of a wide path, its last separator (or the
// colon of a drive) included.
std::size_t DirectoryLength(const wchar_t* path) {
  std::size_t length = 0;
  for (std::size_t i = 0; path[i] != L'\0'; ++i) {
    if (IsSeparator(path[i]) || path[i] == L':') length = i + 1;
  }
  return length;
}

// The name part of a DOS path: what follows its last `\` or `:`.
const char* NamePart(const char* path) {
  const char* name = path;
  for (const char* p = path; *p != '\0'; ++p) {
    if (*p == '\\' || *p == ':') name = p + 1;
  }
  return name;
}

bool EqualsUpper(const char* text, std::size_t length, const char* upper) {
  for (std::size_t i = 0; i < length; ++i) {
    char c = text[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (upper[i] == '\0' || c != upper[i]) return false;
  }
  return upper[length] == '\0';
}

// ---------------------------------------------------------------------------
// Handles: a small table of Win32 handles, process-wide, shared with the
// control handler. Staged output files keep their two paths beside them.

constexpr std::size_t kSlots = 16;
constexpr std::size_t kStagedSlots = 4;
constexpr Handle kFirstHandle = 5;  // clear of the numbers DOS gives its standard handles

struct StagedFile {
  bool live = false;
  DWORD attributes = 0;  // given to the file when it is published
  bool replaces = false;  // something stood at `final` when the file was staged
  wchar_t temporary[kMaxWide];
  wchar_t final[kMaxWide];
};

struct HandleSlot {
  HANDLE file = nullptr;  // nullptr: free
  StagedFile* staged = nullptr;
};

SRWLOCK gLock = SRWLOCK_INIT;
HandleSlot gSlots[kSlots];
StagedFile gStaged[kStagedSlots];

// The console input mode a key read changed, for the control handler.
HANDLE gInputChanged = nullptr;
DWORD gInputSaved = 0;

// Holds the lock for the life of the object; the control handler takes it
// too, so it never sees a staged file half registered or half published.
class Locked {
 public:
  Locked() { ::AcquireSRWLockExclusive(&gLock); }
  ~Locked() { ::ReleaseSRWLockExclusive(&gLock); }
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;
};

HandleResult AddHandle(HANDLE file, StagedFile* staged) {
  for (std::size_t i = 0; i < kSlots; ++i) {
    if (gSlots[i].file == nullptr) {
      gSlots[i].file = file;
      gSlots[i].staged = staged;
      return {static_cast<Handle>(kFirstHandle + i), 0};
    }
  }
  return {kNoHandle, dos_error::kTooManyOpenFiles};
}

HandleSlot* FindSlot(Handle handle) {
  if (handle < kFirstHandle || handle >= kFirstHandle + kSlots) return nullptr;
  HandleSlot& slot = gSlots[handle - kFirstHandle];
  return slot.file == nullptr ? nullptr : &slot;
}

HANDLE FileOf(Handle handle) {
  HandleSlot* slot = FindSlot(handle);
  return slot == nullptr ? INVALID_HANDLE_VALUE : slot->file;
}

BOOL WINAPI OnConsoleControl(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      break;
    default:
      return FALSE;
  }
  ::AcquireSRWLockExclusive(&gLock);  // held to the end: nothing else runs on
  for (StagedFile& staged : gStaged) {
    // The file was opened with FILE_SHARE_DELETE: it goes when the process
    // ends and its handle with it.
    if (staged.live) ::DeleteFileW(staged.temporary);
  }
  if (gInputChanged != nullptr) ::SetConsoleMode(gInputChanged, gInputSaved);
  ::TerminateProcess(::GetCurrentProcess(), static_cast<UINT>(STATUS_CONTROL_C_EXIT));
  return TRUE;
}

bool IsReadOnly(const wchar_t* path) {
  const DWORD attributes = ::GetFileAttributesW(path);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0;
}

// A name for a staged file that no one else is likely to pick at the same
// moment: the process, a counter, the clock and a stack address, mixed. The
// exclusive create settles any clash that remains.
void FillTemporaryName(wchar_t* out) {
  static std::uint64_t counter = 0;
  std::uint64_t x = (static_cast<std::uint64_t>(::GetCurrentProcessId()) << 32) ^ (++counter << 20) ^
                    ::GetTickCount64() ^ reinterpret_cast<std::uintptr_t>(&x);
  LARGE_INTEGER ticks;
  if (::QueryPerformanceCounter(&ticks)) x ^= static_cast<std::uint64_t>(ticks.QuadPart) << 24;
  x += 0x9E3779B97F4A7C15ull;  // splitmix64 finaliser
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  x ^= x >> 31;
  constexpr wchar_t kAlphabet[] = L"abcdefghijklmnopqrstuvwxyz0123456789";
  constexpr wchar_t kPrefix[] = L".tavo-";
  std::memcpy(out, kPrefix, 6 * sizeof(wchar_t));
  for (std::size_t i = 0; i < 8; ++i) {
    out[6 + i] = kAlphabet[x % 36];
    x /= 36;
  }
  out[14] = L'\0';
}
constexpr std::size_t kTemporaryNameLength = 14;

wchar_t gPathScratch[kMaxWide];  // for the calls that take one path at a time

// ---------------------------------------------------------------------------
// File times.

// How far the clock of `zone` is ahead of UTC at `universal` (seconds since
// 1970), in seconds; 0 where the system cannot tell.
std::int64_t OffsetAt(std::int64_t universal, const TIME_ZONE_INFORMATION* zone) {
  const auto ticks = static_cast<std::uint64_t>((universal + kFileTimeSecondsBefore1970) * kFileTimeTicksPerSecond);
  FILETIME at{};
  at.dwLowDateTime = static_cast<DWORD>(ticks);
  at.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
  SYSTEMTIME utc{}, local{};
  FILETIME shown{};
  if (!::FileTimeToSystemTime(&at, &utc) || !::SystemTimeToTzSpecificLocalTime(zone, &utc, &local) ||
      !::SystemTimeToFileTime(&local, &shown)) {
    return 0;
  }
  const std::uint64_t shownTicks = static_cast<std::uint64_t>(shown.dwHighDateTime) << 32 | shown.dwLowDateTime;
  return static_cast<std::int64_t>(shownTicks / kFileTimeTicksPerSecond) - kFileTimeSecondsBefore1970 - universal;
}

}  // namespace

// ---------------------------------------------------------------------------
// Paths and errors.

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
      typed[units++] = static_cast<wchar_t>(kGlyphs[static_cast<std::uint8_t>(*p)]);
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

std::uint16_t DosErrorForWin32(unsigned long error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
      return dos_error::kFileNotFound;
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_DIRECTORY:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
      return dos_error::kPathNotFound;
    case ERROR_TOO_MANY_OPEN_FILES:
      return dos_error::kTooManyOpenFiles;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
    case ERROR_WRITE_PROTECT:
      return dos_error::kAccessDenied;
    case ERROR_INVALID_DRIVE:
      return dos_error::kInvalidDrive;
    default:
      return 31;  // general failure
  }
}

std::uint64_t FileTimeOfDosStamp(std::uint16_t dosTime, std::uint16_t dosDate, const TIME_ZONE_INFORMATION* zone) {
  const std::int64_t universal = UniversalOfWall(DosWallSeconds(dosTime, dosDate),
                                                 [zone](std::int64_t when) { return OffsetAt(when, zone); });
  return static_cast<std::uint64_t>((universal + kFileTimeSecondsBefore1970) * kFileTimeTicksPerSecond);
}

std::size_t OwnExecutablePath(std::span<char> into) {
  static wchar_t own[kMaxWide];
  const DWORD units = ::GetModuleFileNameW(nullptr, own, static_cast<DWORD>(kMaxWide));
  if (units == 0 || units >= kMaxWide || into.size() < 2) return 0;
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, own, static_cast<int>(units), into.data(),
                                      static_cast<int>(into.size() - 1), nullptr, nullptr);
  if (n <= 0) return 0;
  into[static_cast<std::size_t>(n)] = '\0';
  return static_cast<std::size_t>(n);
}

void InstallCtrlHandler() { ::SetConsoleCtrlHandler(OnConsoleControl, TRUE); }

// ---------------------------------------------------------------------------
// Console.

Win32Dos::Win32Dos(void* consoleIn, void* consoleOut, std::span<std::uint8_t> arena, std::span<std::uint8_t> lent)
    : in_(IsUsable(consoleIn) ? consoleIn : nullptr),
      out_(IsUsable(consoleOut) ? consoleOut : nullptr),
      memory_(arena),
      lent_(lent) {
  DWORD mode = 0;
  outIsConsole_ = out_ != nullptr && ::GetConsoleMode(out_, &mode) != 0;
}

void Win32Dos::Drain() {
  if (used_ == 0) return;
  if (outIsConsole_) {
    std::size_t done = 0;
    while (done < used_) {
      DWORD written = 0;
      if (!::WriteConsoleW(out_, wide_ + done, static_cast<DWORD>(used_ - done), &written, nullptr) ||
          written == 0) {
        break;  // console output is not checked
      }
      done += written;
    }
  } else if (out_ != nullptr) {
    std::size_t done = 0;
    while (done < used_) {
      DWORD written = 0;
      if (!::WriteFile(out_, narrow_ + done, static_cast<DWORD>(used_ - done), &written, nullptr) ||
          written == 0) {
        break;  // a closed pipe takes nothing more: the rest is dropped
      }
      done += written;
    }
  }
  used_ = 0;
}

void Win32Dos::Flush() { Drain(); }

void Win32Dos::PutWide(wchar_t unit) {
  if (used_ + 1 > kConsoleUnits) Drain();
  wide_[used_++] = unit;
}

void Win32Dos::PutBytes(const char* bytes, std::size_t count) {
  if (used_ + count > sizeof narrow_) Drain();
  std::memcpy(narrow_ + used_, bytes, count);
  used_ += count;
}

void Win32Dos::WriteChar(std::uint8_t byte) {
  if (out_ == nullptr) return;
  const bool acts = byte == '\r' || byte == '\n' || byte == '\t' || byte == '\b';
  if (outIsConsole_) {
    PutWide(acts ? static_cast<wchar_t>(byte) : static_cast<wchar_t>(kGlyphs[byte]));
  } else if (acts) {
    const char c = static_cast<char>(byte);
    PutBytes(&c, 1);
  } else {
    char utf8[3];
    PutBytes(utf8, EncodeUtf8(kGlyphs[byte], utf8));
  }
  if (byte == '\n' || IsBarByte(byte)) Drain();
}

int Win32Dos::ReadKeyEcho() {
  Drain();
  if (in_ == nullptr) return -1;
  int key = -1;
  DWORD saved = 0;
  if (::GetConsoleMode(in_, &saved)) {
    // One key, without Enter and without the console's own echo; Ctrl-C
    // still reaches the control handler.
    {
      const Locked locked;
      gInputSaved = saved;
      gInputChanged = in_;
    }
    ::SetConsoleMode(in_, (saved | ENABLE_PROCESSED_INPUT) & ~static_cast<DWORD>(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT));
    wchar_t unit = 0;
    DWORD got = 0;
    const BOOL ok = ::ReadConsoleW(in_, &unit, 1, &got, nullptr);
    ::SetConsoleMode(in_, saved);
    {
      const Locked locked;
      gInputChanged = nullptr;
    }
    if (ok && got == 1) {
      if (unit < 0x80) {
        key = unit;
      } else {
        key = '?';
        for (int i = 0x80; i < 0x100; ++i) {
          if (kGlyphs[i] == unit) {
            key = i;
            break;
          }
        }
      }
    }
  } else {
    std::uint8_t byte = 0;
    DWORD got = 0;
    if (::ReadFile(in_, &byte, 1, &got, nullptr) && got == 1) key = byte;
  }
  if (key < 0) return -1;
  WriteChar(static_cast<std::uint8_t>(key));
  Drain();
  return key;
}

// ---------------------------------------------------------------------------
// Files.

HandleResult Win32Dos::Open(const char* path) {
  static wchar_t wide[kMaxWide];
  if (WidePath(path, /*hostPath=*/true, wide) == 0) return {kNoHandle, dos_error::kPathNotFound};
  HANDLE file = ::CreateFileW(wide, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (file == INVALID_HANDLE_VALUE) return {kNoHandle, DosErrorForWin32(::GetLastError())};
  BY_HANDLE_FILE_INFORMATION info;
  if (::GetFileInformationByHandle(file, &info) &&
      !firstOpened_.Admits(path, info.dwVolumeSerialNumber,
                           static_cast<std::uint64_t>(info.nFileIndexHigh) << 32 | info.nFileIndexLow)) {
    ::CloseHandle(file);
    return {kNoHandle, dos_error::kFileNotFound};
  }
  const Locked locked;
  const HandleResult result = AddHandle(file, nullptr);
  if (result.handle == kNoHandle) ::CloseHandle(file);
  return result;
}

void Win32Dos::Close(Handle handle) {
  HandleSlot* slot;
  {
    const Locked locked;
    slot = FindSlot(handle);
    if (slot == nullptr) return;
    if (slot->staged == nullptr) {
      ::CloseHandle(slot->file);
      slot->file = nullptr;
      return;
    }
  }
  Discard(handle);
}

CountResult Win32Dos::Read(Handle handle, std::span<std::uint8_t> into) {
  HANDLE file = FileOf(handle);
  if (file == INVALID_HANDLE_VALUE) return {0, dos_error::kInvalidHandle};
  std::size_t want = into.size() < 0xFFFF ? into.size() : 0xFFFF;
  // Positions are 32-bit: a file of 4 GiB or more reads as if it ended at
  // 2^32 - 1.
  LARGE_INTEGER zero{}, position{};
  if (!::SetFilePointerEx(file, zero, &position, FILE_CURRENT)) return {0, dos_error::kReadFault};
  const std::uint64_t left = position.QuadPart >= static_cast<LONGLONG>(kLastPosition)
                                 ? 0
                                 : kLastPosition - static_cast<std::uint64_t>(position.QuadPart);
  if (want > left) want = static_cast<std::size_t>(left);
  std::size_t got = 0;
  while (got < want) {
    DWORD n = 0;
    if (!::ReadFile(file, into.data() + got, static_cast<DWORD>(want - got), &n, nullptr)) {
      if (::GetLastError() == ERROR_HANDLE_EOF) break;
      return {0, dos_error::kReadFault};
    }
    if (n == 0) break;
    got += n;
  }
  return {static_cast<std::uint16_t>(got), 0};
}

CountResult Win32Dos::Write(Handle handle, std::span<const std::uint8_t> from) {
  HANDLE file = FileOf(handle);
  if (file == INVALID_HANDLE_VALUE) return {0, dos_error::kInvalidHandle};
  const std::size_t want = from.size() < 0xFFFF ? from.size() : 0xFFFF;
  std::size_t done = 0;
  while (done < want) {
    DWORD n = 0;
    if (!::WriteFile(file, from.data() + done, static_cast<DWORD>(want - done), &n, nullptr)) {
      const DWORD error = ::GetLastError();
      // A full disk gives a short count, as on DOS; the caller reports it.
      if (error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL) break;
      return {0, 29};  // write fault
    }
    if (n == 0) break;
    done += n;
  }
  return {static_cast<std::uint16_t>(done), 0};
}

std::uint32_t Win32Dos::Seek(Handle handle, SeekFrom from, std::uint32_t offset) {
  HANDLE file = FileOf(handle);
  if (file == INVALID_HANDLE_VALUE) return 0;
  LARGE_INTEGER zero{}, current{};
  if (!::SetFilePointerEx(file, zero, &current, FILE_CURRENT)) return 0;
  LARGE_INTEGER target{};
  target.QuadPart = offset;
  if (from == SeekFrom::Current) {
    target.QuadPart = current.QuadPart + static_cast<std::int32_t>(offset);
    if (target.QuadPart < 0) target = current;
  }
  // Positions are 32-bit: none is reckoned past the last.
  if (target.QuadPart > static_cast<LONGLONG>(kLastPosition)) target.QuadPart = kLastPosition;
  LARGE_INTEGER reached{};
  if (!::SetFilePointerEx(file, target, &reached, FILE_BEGIN)) reached = current;
  return reached.QuadPart > static_cast<LONGLONG>(kLastPosition) ? kLastPosition
                                                                  : static_cast<std::uint32_t>(reached.QuadPart);
}

bool Win32Dos::FileExists(const char* path) {
  static wchar_t wide[kMaxWide];
  if (NameIsUnsafeOnHost(NamePart(path))) return false;
  if (WidePath(path, /*hostPath=*/false, wide) == 0) return false;
  const DWORD attributes = ::GetFileAttributesW(wide);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

void Win32Dos::SetFileDateTime(Handle handle, std::uint16_t dosTime, std::uint16_t dosDate) {
  HANDLE file = FileOf(handle);
  if (file == INVALID_HANDLE_VALUE) return;
  const std::uint64_t ticks = FileTimeOfDosStamp(dosTime, dosDate);
  FILETIME written{};
  written.dwLowDateTime = static_cast<DWORD>(ticks);
  written.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
  ::SetFileTime(file, nullptr, nullptr, &written);
}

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

// ---------------------------------------------------------------------------
// Staged output files.

HandleResult Win32Dos::CreateStaged(const char* path) {
  static wchar_t final[kMaxWide];
  if (NameIsUnsafeOnHost(NamePart(path))) return {kNoHandle, dos_error::kAccessDenied};
  const std::size_t length = WidePath(path, /*hostPath=*/false, final);
  if (length == 0) return {kNoHandle, dos_error::kPathNotFound};

  // Fail where a DOS create of the path would; an earlier file lends its
  // attributes to the new one.
  DWORD attributes = FILE_ATTRIBUTE_ARCHIVE;
  const DWORD existing = ::GetFileAttributesW(final);
  if (existing != INVALID_FILE_ATTRIBUTES) {
    if ((existing & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) != 0) {
      return {kNoHandle, dos_error::kAccessDenied};
    }
    attributes = existing & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                             FILE_ATTRIBUTE_NOT_CONTENT_INDEXED);
    if (attributes == 0) attributes = FILE_ATTRIBUTE_NORMAL;
  } else {
    const DWORD error = ::GetLastError();
    if (error != ERROR_FILE_NOT_FOUND) return {kNoHandle, DosErrorForWin32(error)};
  }

  const std::size_t directory = DirectoryLength(final);
  if (directory + kTemporaryNameLength + 1 > kMaxWide) return {kNoHandle, dos_error::kPathNotFound};

  const Locked locked;
  StagedFile* staged = nullptr;
  for (StagedFile& candidate : gStaged) {
    if (!candidate.live) {
      staged = &candidate;
      break;
    }
  }
  if (staged == nullptr) return {kNoHandle, dos_error::kTooManyOpenFiles};

  std::memcpy(staged->final, final, (length + 1) * sizeof(wchar_t));
  std::memcpy(staged->temporary, final, directory * sizeof(wchar_t));
  HANDLE file = INVALID_HANDLE_VALUE;
  DWORD error = 0;
  for (int attempt = 0; attempt < 64 && file == INVALID_HANDLE_VALUE; ++attempt) {
    FillTemporaryName(staged->temporary + directory);
    // Shared for deletion only, so the control handler can remove it while
    // it is open.
    file = ::CreateFileW(staged->temporary, GENERIC_WRITE, FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_HIDDEN, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      error = ::GetLastError();
      if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) break;
    }
  }
  if (file == INVALID_HANDLE_VALUE) {
    if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) return {kNoHandle, dos_error::kAccessDenied};
    return {kNoHandle, DosErrorForWin32(error)};
  }
  const HandleResult result = AddHandle(file, staged);
  if (result.handle == kNoHandle) {
    ::CloseHandle(file);
    ::DeleteFileW(staged->temporary);
    return result;
  }
  staged->attributes = attributes;
  staged->replaces = existing != INVALID_FILE_ATTRIBUTES;
  staged->live = true;
  return result;
}

std::uint16_t Win32Dos::Publish(Handle handle) {
  const Locked locked;
  HandleSlot* slot = FindSlot(handle);
  if (slot == nullptr || slot->staged == nullptr) return dos_error::kInvalidHandle;
  StagedFile& staged = *slot->staged;
  std::uint16_t result = 0;
  if (!::CloseHandle(slot->file)) {
    result = DosErrorForWin32(::GetLastError());
  } else if (staged.replaces && IsReadOnly(staged.final)) {
    // Made read-only while the member expanded: refused as at the create
    // (wine would rename over it, where Windows refuses).
    result = dos_error::kAccessDenied;
  } else {
    ::SetFileAttributesW(staged.temporary, staged.attributes);
    // Nothing stood at the name when the member began, so no one was asked
    // about what stands there now: a file made meanwhile is never replaced.
    const DWORD replace = staged.replaces ? MOVEFILE_REPLACE_EXISTING : 0;
    if (!::MoveFileExW(staged.temporary, staged.final, replace | MOVEFILE_WRITE_THROUGH)) {
      result = DosErrorForWin32(::GetLastError());
    }
  }
  if (result != 0) ::DeleteFileW(staged.temporary);
  staged.live = false;
  slot->file = nullptr;
  slot->staged = nullptr;
  return result;
}

void Win32Dos::Discard(Handle handle) {
  const Locked locked;
  HandleSlot* slot = FindSlot(handle);
  if (slot == nullptr || slot->staged == nullptr) return;
  ::CloseHandle(slot->file);
  ::DeleteFileW(slot->staged->temporary);
  slot->staged->live = false;
  slot->file = nullptr;
  slot->staged = nullptr;
}

}  // namespace tavo
