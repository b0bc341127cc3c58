// The Win32 layer's output directories: the destination opened once by its
// path as a directory handle, the directories below it opened (and made) by
// name inside the one above without following a reparse point, names inside
// them as the native API takes them, and find-first by name.
#include "platform/win32_layer.h"

#include <cstring>

#include "platform/cp437.h"

extern "C" NTSTATUS NTAPI NtQueryDirectoryFile(HANDLE file, HANDLE event, PVOID apcRoutine, PVOID apcContext,
                                               PIO_STATUS_BLOCK status, PVOID information, ULONG length,
                                               FILE_INFORMATION_CLASS kind, BOOLEAN singleEntry, PUNICODE_STRING name,
                                               BOOLEAN restart);

namespace tavo {

using win32_layer::AddHandle;
using win32_layer::AttributesBelow;
using win32_layer::DosErrorForStatus;
using win32_layer::FileOf;
using win32_layer::kMaxName;
using win32_layer::kMaxWide;
using win32_layer::Locked;
using win32_layer::OpenBelow;
using win32_layer::WideName;

namespace {

// A directory handle serves as the root of the calls by name; it lets the
// directory be renamed or removed, as a path would.
constexpr ACCESS_MASK kDirectoryAccess = FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | SYNCHRONIZE;
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

HandleResult AddDirectory(HANDLE directory) {
  const Locked locked;
  const HandleResult result = AddHandle(directory, nullptr);
  if (result.handle == kNoHandle) ::CloseHandle(directory);
  return result;
}

// The attributes of the file open on `file`; 0 where they cannot be had.
DWORD AttributesOf(HANDLE file) {
  BY_HANDLE_FILE_INFORMATION info;
  return ::GetFileInformationByHandle(file, &info) ? info.dwFileAttributes : 0;
}

#ifndef TAVO_EXTRACTOR_ONLY
// Makes the directories on `path` that are missing, from the first. (The
// extractor's destination exists: it never makes one.)
void MakeMissing(wchar_t* path) {
  for (wchar_t* p = path; *p != L'\0'; ++p) {
    if ((*p != L'\\' && *p != L'/') || p == path || p[-1] == L':' || p[-1] == L'\\' || p[-1] == L'?') continue;
    const wchar_t separator = *p;
    *p = L'\0';
    ::CreateDirectoryW(path, nullptr);
    *p = separator;
  }
  ::CreateDirectoryW(path, nullptr);
}
#endif

}  // namespace

bool win32_layer::WideName(const char* name, wchar_t (&out)[kMaxName]) {
  if (name[0] == '\0' || (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))) return false;
  std::size_t units = 0;
  for (const char* p = name; *p != '\0'; ++p) {
    // Separators, a drive's colon, and what Windows reads as wildcards.
    if (std::strchr("\\/:*?<>\"|", *p) != nullptr || units + 1 >= kMaxName) return false;
    out[units++] = static_cast<wchar_t>(Glyph(static_cast<std::uint8_t>(*p)));
  }
  out[units] = L'\0';
  return true;
}

namespace {

void NameOf(const wchar_t* name, UNICODE_STRING& string) {
  std::size_t units = 0;
  while (name[units] != L'\0') ++units;
  string.Buffer = const_cast<wchar_t*>(name);
  string.Length = static_cast<USHORT>(units * sizeof(wchar_t));
  string.MaximumLength = string.Length;
}

}  // namespace

NTSTATUS win32_layer::OpenBelow(HANDLE root, const wchar_t* name, ACCESS_MASK access, ULONG attributes, ULONG share,
                                ULONG disposition, ULONG options, HANDLE& opened) {
  UNICODE_STRING string;
  NameOf(name, string);
  OBJECT_ATTRIBUTES object;
  InitializeObjectAttributes(&object, &string, OBJ_CASE_INSENSITIVE, root, nullptr);
  IO_STATUS_BLOCK status;
  opened = INVALID_HANDLE_VALUE;
  const NTSTATUS result = ::NtCreateFile(&opened, access | SYNCHRONIZE, &object, &status, nullptr, attributes, share,
                                         disposition, options | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
  if (!NT_SUCCESS(result)) opened = INVALID_HANDLE_VALUE;
  return result;
}

NTSTATUS win32_layer::AttributesBelow(HANDLE root, const wchar_t* name, ULONG& attributes) {
  // The directory's own entry for the name, as a listing of it shows the
  // entry (a link as a reparse point, also under wine, whose opens go
  // through the links of its host): on a handle of its own, opened afresh
  // on the same directory, as a listing's pattern is the first one its
  // handle was given.
  attributes = 0;
  HANDLE listing;
  NTSTATUS result = OpenBelow(root, L"", FILE_LIST_DIRECTORY, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              FILE_OPEN, FILE_DIRECTORY_FILE, listing);
  if (!NT_SUCCESS(result)) return result;
  // FILE_DIRECTORY_INFORMATION, and room for the name behind it.
  struct Entry {
    ULONG next;
    ULONG index;
    LARGE_INTEGER times[4];
    LARGE_INTEGER size;
    LARGE_INTEGER allocated;
    ULONG attributes;
    ULONG nameLength;
    WCHAR name[kMaxName];
  };
  alignas(8) static Entry entry;
  UNICODE_STRING pattern;
  NameOf(name, pattern);
  IO_STATUS_BLOCK status;
  result = ::NtQueryDirectoryFile(listing, nullptr, nullptr, nullptr, &status, &entry, sizeof entry,
                                  static_cast<FILE_INFORMATION_CLASS>(1), TRUE, &pattern, TRUE);
  ::CloseHandle(listing);
  if (NT_SUCCESS(result)) attributes = entry.attributes;
  return result;
}

std::uint16_t win32_layer::DosErrorForStatus(NTSTATUS status) { return DosErrorForWin32(::RtlNtStatusToDosError(status)); }

#ifdef TAVO_EXTRACTOR_ONLY
int win32_layer::HostErrorForStatus(NTSTATUS) { return 0; }  // as HostErrorForWin32 in the extractor
#else
int win32_layer::HostErrorForStatus(NTSTATUS status) { return HostErrorForWin32(::RtlNtStatusToDosError(status)); }
#endif

HandleResult OpenHostDirectory(const char* path, bool makeMissing) {
  static wchar_t wide[kMaxWide];
  if (path[0] == '\0') {
    wide[0] = L'.';
    wide[1] = L'\0';
  } else if (WidePath(path, /*hostPath=*/true, wide) == 0) {
    return {kNoHandle, dos_error::kPathNotFound};
  }
#ifndef TAVO_EXTRACTOR_ONLY
  if (makeMissing) MakeMissing(wide);
#else
  static_cast<void>(makeMissing);
#endif
  HANDLE directory = ::CreateFileW(wide, kDirectoryAccess, kShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                                   nullptr);
  if (directory == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    return {kNoHandle, error == ERROR_FILE_NOT_FOUND ? dos_error::kPathNotFound : DosErrorForWin32(error)};
  }
  if ((AttributesOf(directory) & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    ::CloseHandle(directory);
    return {kNoHandle, dos_error::kPathNotFound};
  }
  return AddDirectory(directory);
}

HandleResult Win32Dos::OpenDestination(const char* prefix) { return OpenHostDirectory(prefix); }

HandleResult Win32Dos::OpenDirectory(Handle parent, const char* name) {
  wchar_t wide[kMaxName];
  if (NameIsUnsafeOnHost(name) || !WideName(name, wide)) return {kNoHandle, dos_error::kAccessDenied};
  const HANDLE root = FileOf(parent);
  if (root == INVALID_HANDLE_VALUE) return {kNoHandle, dos_error::kInvalidHandle};
  // What stands at the name is looked at first: wine shows a link of the
  // host's as a reparse point here, where an open would go through it.
  ULONG existing = 0;
  if (NT_SUCCESS(AttributesBelow(root, wide, existing))) {
    if ((existing & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return {kNoHandle, dos_error::kLinkRefused};
    if ((existing & FILE_ATTRIBUTE_DIRECTORY) == 0) return {kNoHandle, dos_error::kAccessDenied};
  }
  HANDLE directory;
  const NTSTATUS status = OpenBelow(root, wide, kDirectoryAccess, FILE_ATTRIBUTE_NORMAL, kShareAll, FILE_OPEN_IF,
                                    FILE_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT, directory);
  if (!NT_SUCCESS(status)) return {kNoHandle, DosErrorForStatus(status)};
  // Opened as itself, a reparse point made meanwhile shows as one.
  if ((AttributesOf(directory) & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    ::CloseHandle(directory);
    return {kNoHandle, dos_error::kLinkRefused};
  }
  return AddDirectory(directory);
}

bool Win32Dos::FileExists(Handle directory, const char* name) {
  wchar_t wide[kMaxName];
  if (NameIsUnsafeOnHost(name) || !WideName(name, wide)) return false;
  const HANDLE root = FileOf(directory);
  ULONG attributes = 0;
  return root != INVALID_HANDLE_VALUE && NT_SUCCESS(AttributesBelow(root, wide, attributes)) &&
         (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

}  // namespace tavo
