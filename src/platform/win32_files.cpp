// The Win32 layer's files: the table of handles, the program's own file
// opened for reading, reads, writes and seeks with 32-bit positions, and
// file times from a header's DOS date and time.
#include "platform/win32_layer.h"

#include "platform/wall_clock.h"

#include <cerrno>

namespace tavo {

using win32_layer::AddHandle;
using win32_layer::FileOf;
using win32_layer::FindSlot;
using win32_layer::HandleSlot;
using win32_layer::kMaxWide;
using win32_layer::Locked;

namespace {

// The table of handles, which the calls below and the staged files share.
constexpr std::size_t kSlots = 16;
constexpr Handle kFirstHandle = 5;  // clear of the numbers DOS gives its standard handles

HandleSlot gSlots[kSlots];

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

constinit std::atomic_flag win32_layer::gLock;

HandleResult win32_layer::AddHandle(HANDLE file, StagedFile* staged) {
  for (std::size_t i = 0; i < kSlots; ++i) {
    if (gSlots[i].file == nullptr) {
      gSlots[i].file = file;
      gSlots[i].staged = staged;
      return {static_cast<Handle>(kFirstHandle + i), 0};
    }
  }
  return {kNoHandle, dos_error::kTooManyOpenFiles};
}

HANDLE win32_layer::FileOf(Handle handle) {
  HandleSlot* slot = FindSlot(handle);
  return slot == nullptr ? INVALID_HANDLE_VALUE : slot->file;
}

HandleSlot* win32_layer::FindSlot(Handle handle) {
  if (handle < kFirstHandle || handle >= kFirstHandle + kSlots) return nullptr;
  HandleSlot& slot = gSlots[handle - kFirstHandle];
  return slot.file == nullptr ? nullptr : &slot;
}

std::uint64_t FileTimeOfDosStamp(std::uint16_t dosTime, std::uint16_t dosDate, const TIME_ZONE_INFORMATION* zone) {
  const std::int64_t universal = UniversalOfWall(DosWallSeconds(dosTime, dosDate),
                                                 [zone](std::int64_t when) { return OffsetAt(when, zone); });
  return static_cast<std::uint64_t>((universal + kFileTimeSecondsBefore1970) * kFileTimeTicksPerSecond);
}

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
  // 2^32 - 1, or sooner where EndReadsAt said so.
  LARGE_INTEGER zero{}, position{};
  if (!::SetFilePointerEx(file, zero, &position, FILE_CURRENT)) return {0, dos_error::kReadFault};
  const std::uint64_t left = position.QuadPart >= static_cast<LONGLONG>(readEnd_)
                                 ? 0
                                 : readEnd_ - static_cast<std::uint64_t>(position.QuadPart);
  if (want > left) want = static_cast<std::size_t>(left);
  std::size_t got = 0;
  while (got < want) {
    DWORD n = 0;
    if (!::ReadFile(file, into.data() + got, static_cast<DWORD>(want - got), &n, nullptr)) {
      const DWORD error = ::GetLastError();
      if (error == ERROR_HANDLE_EOF) break;
      return {0, dos_error::kReadFault, HostErrorForWin32(error)};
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
      if (error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL)
        return {static_cast<std::uint16_t>(done), 0, ENOSPC};
      return {0, 29, HostErrorForWin32(error)};  // write fault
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

void Win32Dos::SetFileDateTime(Handle handle, std::uint16_t dosTime, std::uint16_t dosDate) {
  HANDLE file = FileOf(handle);
  if (file == INVALID_HANDLE_VALUE) return;
  // The time it was last written; times of 0 stay as they are.
  FILE_BASIC_INFO basic{};
  basic.LastWriteTime.QuadPart = static_cast<LONGLONG>(FileTimeOfDosStamp(dosTime, dosDate));
  ::SetFileInformationByHandle(file, FileBasicInfo, &basic, sizeof basic);
}

}  // namespace tavo
