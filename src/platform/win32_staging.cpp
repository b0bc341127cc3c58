// The Win32 layer's staged output files: each is written, hidden, under a
// name of its own beside its final path, moved over that path when it is
// published and removed when it is discarded or the control handler ends
// the process first.
#include "platform/win32_layer.h"

#include <cerrno>
#include <cstring>

namespace tavo {

using win32_layer::AddHandle;
using win32_layer::DirectoryLength;
using win32_layer::FindSlot;
using win32_layer::HandleSlot;
using win32_layer::kMaxWide;
using win32_layer::kTemporaryNameLength;
using win32_layer::Locked;
using win32_layer::NamePart;
using win32_layer::StagedFile;

struct win32_layer::StagedFile {
  bool live = false;
  DWORD attributes = 0;  // given to the file when it is published
  bool replaces = false;  // something stood at `final` when the file was staged
  wchar_t temporary[kMaxWide];
  wchar_t final[kMaxWide];
};

namespace {

constexpr std::size_t kStagedSlots = 4;
StagedFile gStaged[kStagedSlots];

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

}  // namespace

void win32_layer::DeleteStagedFiles() {
  for (StagedFile& staged : gStaged) {
    // The file was opened with FILE_SHARE_DELETE: it goes when the process
    // ends and its handle with it.
    if (staged.live) ::DeleteFileW(staged.temporary);
  }
}

HandleResult Win32Dos::CreateStaged(const char* path) {
  static wchar_t final[kMaxWide];
  if (NameIsUnsafeOnHost(NamePart(path))) return {kNoHandle, dos_error::kAccessDenied, EINVAL};
  const std::size_t length = WidePath(path, /*hostPath=*/false, final);
  if (length == 0) return {kNoHandle, dos_error::kPathNotFound, ENAMETOOLONG};

  // Fail where a DOS create of the path would; an earlier file lends its
  // attributes to the new one.
  DWORD attributes = FILE_ATTRIBUTE_ARCHIVE;
  const DWORD existing = ::GetFileAttributesW(final);
  if (existing != INVALID_FILE_ATTRIBUTES) {
    if ((existing & FILE_ATTRIBUTE_DIRECTORY) != 0) return {kNoHandle, dos_error::kAccessDenied, EISDIR};
    if ((existing & FILE_ATTRIBUTE_READONLY) != 0) return {kNoHandle, dos_error::kAccessDenied, EACCES};
    attributes = existing & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                             FILE_ATTRIBUTE_NOT_CONTENT_INDEXED);
    if (attributes == 0) attributes = FILE_ATTRIBUTE_NORMAL;
  } else {
    const DWORD error = ::GetLastError();
    if (error != ERROR_FILE_NOT_FOUND) return {kNoHandle, DosErrorForWin32(error), HostErrorForWin32(error)};
  }

  const std::size_t directory = DirectoryLength(final);
  if (directory + kTemporaryNameLength + 1 > kMaxWide) return {kNoHandle, dos_error::kPathNotFound, ENAMETOOLONG};

  const Locked locked;
  StagedFile* staged = nullptr;
  for (StagedFile& candidate : gStaged) {
    if (!candidate.live) {
      staged = &candidate;
      break;
    }
  }
  if (staged == nullptr) return {kNoHandle, dos_error::kTooManyOpenFiles, EMFILE};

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
    if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) return {kNoHandle, dos_error::kAccessDenied, EEXIST};
    return {kNoHandle, DosErrorForWin32(error), HostErrorForWin32(error)};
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

CallResult Win32Dos::Publish(Handle handle) {
  const Locked locked;
  HandleSlot* slot = FindSlot(handle);
  if (slot == nullptr || slot->staged == nullptr) return dos_error::kInvalidHandle;
  StagedFile& staged = *slot->staged;
  CallResult result;
  auto failed = [&result](DWORD error) { result = {DosErrorForWin32(error), HostErrorForWin32(error)}; };
  if (!::CloseHandle(slot->file)) {
    failed(::GetLastError());
  } else if (staged.replaces && IsReadOnly(staged.final)) {
    // Made read-only while the member expanded: refused as at the create
    // (wine would rename over it, where Windows refuses).
    result = {dos_error::kAccessDenied, EACCES};
  } else {
    ::SetFileAttributesW(staged.temporary, staged.attributes);
    // Nothing stood at the name when the member began, so no one was asked
    // about what stands there now: a file made meanwhile is never replaced.
    const DWORD replace = staged.replaces ? MOVEFILE_REPLACE_EXISTING : 0;
    if (!::MoveFileExW(staged.temporary, staged.final, replace | MOVEFILE_WRITE_THROUGH)) failed(::GetLastError());
  }
  if (result.error != 0) ::DeleteFileW(staged.temporary);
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
