// A member's directory, as a trailing record of type 2 names it: the one
// reading of such a record's data, and the one check of each of its
// components, for every program that puts members where their records say.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/dos.h"

namespace tavo {

// The longest directory kept, in bytes of its form below: room for 20
// components of 8.3 names and their backslashes, and more than DOS took.
inline constexpr std::size_t kMemberDirectoryMax = 240;

enum class PathVerdict : std::uint8_t {
  Root,        // no directory: the member is in the archive's root
  Inside,      // a directory that stays inside the destination, as far as its text tells
  Unsafe,      // a path that could leave the destination, or that is no clean path
  TooLong,     // longer than kMemberDirectoryMax
  ReadFailed,  // its record could not be read: `dosCode`
};

struct MemberDirectory {
  PathVerdict verdict = PathVerdict::Root;
  std::uint16_t dosCode = 0;
  // Inside: the components, each ended by `\` ("DOCS\SUB\"), code page 437,
  // NUL-terminated; empty otherwise.
  char text[kMemberDirectoryMax + 1] = {};
  std::uint16_t length = 0;  // of `text`

  bool placed() const { return verdict == PathVerdict::Root || verdict == PathVerdict::Inside; }
};

// Reads the data of a type-2 record: `data` is what was read of it, `length`
// its length in the record (more than was read: the record is longer than
// any directory kept, or the file ended inside it). Writers differ, so the
// reading is tolerant where that is safe: components are separated by `\`
// or `/`; one separator may end the path, and NULs may follow it; a path of
// nothing but these is the root. It refuses (Unsafe) whatever could name a
// place outside the destination or is not one clean path: a leading
// separator (an absolute path), an empty component, a NUL before the end, a
// record the file ends inside, and a component that is no safe member name
// (`.`, `..`, a drive `C:`; MemberNameIsSafe).
MemberDirectory ParseMemberDirectory(std::span<const std::uint8_t> data, std::uint32_t length);

// Whether `component`, one directory of a member's path, may be made inside
// the destination: as a member's name may (MemberNameIsSafe), and not a name
// the host would store as something else (a device name, a trailing dot on
// Windows: Dos::NameIsUnsafeOnHost). A component that exists as a symbolic
// link is refused later, where the directory is opened (Dos::OpenDirectory).
bool DirectoryComponentIsSafe(const char* component, Dos& host);

// The components of a directory's text, one at a time, each NUL-terminated
// in a buffer of its own.
class Components {
 public:
  explicit Components(const MemberDirectory& directory) : text_(directory.text) {}
  // The next component, or null after the last.
  const char* Next();

 private:
  const char* text_;
  std::size_t at_ = 0;
  char component_[kMemberDirectoryMax + 1];
};

}  // namespace tavo
