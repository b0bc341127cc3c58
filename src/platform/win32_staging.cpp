// The Win32 layer's staged output files: each is written, hidden, under a
// name of its own beside its final name, in the directory it goes to,
// renamed over that name when it is published and removed when it is
// discarded or the control handler ends the process first; every call
// names it inside the directory's handle, or reaches it through its own.
#include "platform/win32_layer.h"

#include <cerrno>
#include <cstddef>
#include <cstring>

#include <intrin.h>

namespace tavo {

using win32_layer::AddHandle;
using win32_layer::AttributesBelow;
using win32_layer::DosErrorForStatus;
using win32_layer::HostErrorForStatus;
using win32_layer::FileOf;
using win32_layer::FindSlot;
using win32_layer::HandleSlot;
using win32_layer::kMaxName;
using win32_layer::kTemporaryNameLength;
using win32_layer::Locked;
using win32_layer::OpenBelow;
using win32_layer::StagedFile;
using win32_layer::WideName;

struct win32_layer::StagedFile {
  bool live = false;
  HANDLE file = nullptr;       // the staged file, open for writing and deletion
  HANDLE directory = nullptr;  // the directory both names are in, the caller's
  DWORD attributes = 0;  // given to the file when it is published
  bool replaces = false;  // something stood at `final` when the file was staged
  wchar_t temporary[kTemporaryNameLength + 1] = {};
  wchar_t final[kMaxName] = {};
};

namespace {

constexpr NTSTATUS kNoSuchFile = static_cast<NTSTATUS>(0xC000000FL);    // STATUS_NO_SUCH_FILE
constexpr NTSTATUS kNameNotFound = static_cast<NTSTATUS>(0xC0000034L);  // STATUS_OBJECT_NAME_NOT_FOUND
constexpr NTSTATUS kNameCollision = static_cast<NTSTATUS>(0xC0000035L); // STATUS_OBJECT_NAME_COLLISION

constexpr std::size_t kStagedSlots = 4;
constinit StagedFile gStaged[kStagedSlots];

// Whether a file of the name stands in the directory, read-only.
bool IsReadOnly(HANDLE directory, const wchar_t* name) {
  ULONG attributes = 0;
  return NT_SUCCESS(AttributesBelow(directory, name, attributes)) && (attributes & FILE_ATTRIBUTE_READONLY) != 0;
}

// Marks the open file for deletion, which happens as its handle closes,
// also when the process ends in any way; or takes the mark back.
bool DeleteOnClose(HANDLE file, bool remove = true) {
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = remove ? TRUE : FALSE;
  return ::SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition) != 0;
}

// A name for a staged file that no one else is likely to pick at the same
// moment: the processor's time-stamp counter, a counter and a stack
// address, mixed. The exclusive create settles any clash that remains.
void FillTemporaryName(wchar_t* out) {
  static std::uint64_t counter = 0;
  std::uint64_t x = __rdtsc() ^ (++counter << 20) ^ (reinterpret_cast<std::uintptr_t>(&x) << 24);
  // Each bit mixed into the high ones, which the name is made of (8
  // letters of 36 take 41.4 bits).
  x = (x * 0x9E3779B97F4A7C15ull) >> 22;
  constexpr wchar_t kPrefix[] = L".tavo-";
  std::memcpy(out, kPrefix, 6 * sizeof(wchar_t));
  for (std::size_t i = 0; i < 8; ++i) {
    const auto digit = static_cast<wchar_t>(x % 36);  // a to z, then 0 to 9
    out[6 + i] = static_cast<wchar_t>(digit < 26 ? L'a' + digit : L'0' + digit - 26);
    x /= 36;
  }
  out[14] = L'\0';
}

// Renames the open file to `name` inside `directory`; gives 0 or a DOS
// error code (kAccessDenied, with EEXIST, where a file of the name stands
// and is not to be replaced).
CallResult RenameInto(HANDLE file, HANDLE directory, const wchar_t* name, bool replace) {
  // FILE_RENAME_INFORMATION, with room for the name behind it.
  struct Rename {
    BOOLEAN replaceIfExists;
    HANDLE rootDirectory;
    ULONG nameLength;
    WCHAR name[kMaxName];
  };
  static Rename rename;
  std::size_t units = 0;
  while (name[units] != L'\0') ++units;
  rename.replaceIfExists = replace ? TRUE : FALSE;
  rename.rootDirectory = directory;
  rename.nameLength = static_cast<ULONG>(units * sizeof(wchar_t));
  std::memcpy(rename.name, name, units * sizeof(wchar_t));
  IO_STATUS_BLOCK status;
  const NTSTATUS result =
      ::NtSetInformationFile(file, &status, &rename, static_cast<ULONG>(offsetof(Rename, name) + units * sizeof(wchar_t)),
                             static_cast<FILE_INFORMATION_CLASS>(10));  // FileRenameInformation
  if (NT_SUCCESS(result)) return {};
  if (result == kNameCollision) return {dos_error::kAccessDenied, EEXIST};
  return {DosErrorForStatus(result), HostErrorForStatus(result)};
}

}  // namespace

void win32_layer::DeleteStagedFiles() {
  for (StagedFile& staged : gStaged) {
    // It goes when the process ends and its handle with it (it was marked
    // so from its start; once more, for one being put in place).
    if (staged.live) DeleteOnClose(staged.file);
  }
}

HandleResult Win32Dos::CreateStaged(Handle directory, const char* name) {
  wchar_t final[kMaxName];
  if (NameIsUnsafeOnHost(name)) return {kNoHandle, dos_error::kAccessDenied, EINVAL};
  if (!WideName(name, final)) return {kNoHandle, dos_error::kPathNotFound, ENAMETOOLONG};
  const HANDLE root = FileOf(directory);
  if (root == INVALID_HANDLE_VALUE) return {kNoHandle, dos_error::kInvalidHandle};

  // Fail where a DOS create of the name would; an earlier file lends its
  // attributes to the new one.
  DWORD attributes = FILE_ATTRIBUTE_ARCHIVE;
  ULONG existing = 0;
  const NTSTATUS found = AttributesBelow(root, final, existing);
  if (NT_SUCCESS(found)) {
    if ((existing & FILE_ATTRIBUTE_DIRECTORY) != 0) return {kNoHandle, dos_error::kAccessDenied, EISDIR};
    if ((existing & FILE_ATTRIBUTE_READONLY) != 0) return {kNoHandle, dos_error::kAccessDenied, EACCES};
    attributes = existing & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                             FILE_ATTRIBUTE_NOT_CONTENT_INDEXED);
    if (attributes == 0) attributes = FILE_ATTRIBUTE_NORMAL;
  } else if (found != kNoSuchFile && found != kNameNotFound) {
    return {kNoHandle, DosErrorForStatus(found), HostErrorForStatus(found)};
  }

  const Locked locked;
  StagedFile* staged = nullptr;
  for (StagedFile& candidate : gStaged) {
    if (!candidate.live) {
      staged = &candidate;
      break;
    }
  }
  if (staged == nullptr) return {kNoHandle, dos_error::kTooManyOpenFiles, EMFILE};

  std::memcpy(staged->final, final, sizeof final);
  HANDLE file = INVALID_HANDLE_VALUE;
  NTSTATUS status = 0;
  for (int attempt = 0; attempt < 64 && file == INVALID_HANDLE_VALUE; ++attempt) {
    FillTemporaryName(staged->temporary);
    // Shared for deletion only, and opened for it, so that it can be
    // removed and renamed through its handle.
    status = OpenBelow(root, staged->temporary, GENERIC_WRITE | DELETE, FILE_ATTRIBUTE_HIDDEN, FILE_SHARE_DELETE,
                       FILE_CREATE, FILE_NON_DIRECTORY_FILE, file);
    if (status != kNameCollision) break;  // a clash: another name
  }
  if (file == INVALID_HANDLE_VALUE) {
    if (status == kNameCollision) return {kNoHandle, dos_error::kAccessDenied};
    return {kNoHandle, DosErrorForStatus(status), HostErrorForStatus(status)};
  }
  // Until it is put in place the file goes with its handle, however the
  // process ends.
  DeleteOnClose(file);
  const HandleResult result = AddHandle(file, staged);
  if (result.handle == kNoHandle) {
    ::CloseHandle(file);
    return result;
  }
  staged->file = file;
  staged->directory = root;
  staged->attributes = attributes;
  staged->replaces = NT_SUCCESS(found);
  staged->live = true;
  return result;
}

CallResult Win32Dos::Publish(Handle handle) {
  const Locked locked;
  HandleSlot* slot = FindSlot(handle);
  if (slot == nullptr || slot->staged == nullptr) return dos_error::kInvalidHandle;
  StagedFile& staged = *slot->staged;
  CallResult result;
  if (staged.replaces && IsReadOnly(staged.directory, staged.final)) {
    // Made read-only while the member expanded: refused as at the create
    // (wine would rename over it, where Windows refuses).
    result = {dos_error::kAccessDenied, EACCES};
  } else {
    FILE_BASIC_INFO basic{};  // times of 0 stay as they are
    basic.FileAttributes = staged.attributes;
    ::SetFileInformationByHandle(staged.file, FileBasicInfo, &basic, sizeof basic);
    // Nothing stood at the name when the member began, so no one was asked
    // about what stands there now: a file made meanwhile is never replaced.
    if (DeleteOnClose(staged.file, false)) {
      result = RenameInto(staged.file, staged.directory, staged.final, staged.replaces);
    } else {
      const DWORD error = ::GetLastError();
      result = {DosErrorForWin32(error), HostErrorForWin32(error)};
    }
  }
  if (result.error != 0) DeleteOnClose(staged.file);
  if (!::CloseHandle(staged.file) && result.error == 0) {
    const DWORD error = ::GetLastError();
    result = {DosErrorForWin32(error), HostErrorForWin32(error)};
  }
  staged.live = false;
  slot->file = nullptr;
  slot->staged = nullptr;
  return result;
}

void Win32Dos::Discard(Handle handle) {
  const Locked locked;
  HandleSlot* slot = FindSlot(handle);
  if (slot == nullptr || slot->staged == nullptr) return;
  ::CloseHandle(slot->file);  // marked to go as it closes
  slot->staged->live = false;
  slot->file = nullptr;
  slot->staged = nullptr;
}

}  // namespace tavo
