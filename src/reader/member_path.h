// A member's directory, as a trailing record of type 2 gives it: one
// record per member, whose data is the directory in code page 437 with `\`
// (or `/`) between its components, which may end in `\` and a NUL; an
// empty one is the archive's root. Readers that know nothing of these
// records pass over them, as the self-extractor does. Here: the one reading
// of such a record's data, and the one judgement of what it names, for
// every program that puts members where their records say.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/dos.h"

namespace tavo {

struct MemberDirectory {
  std::size_t length = 0;  // the bytes written to `out`, its NUL aside
  bool fits = true;        // false: the directory does not fit `out`, which then holds ""
};

// Reads a type-2 record's data, taken whole, into `out`, NUL-terminated:
// the directory up to the first NUL, `/` read as `\`, each run of
// separators as one `\`, and none at its end, so that the member's path is
// the directory, `\` and its name ("DOCS\SUB" and "README.TXT" make
// "DOCS\SUB\README.TXT"). The rest is left as it is, for the caller to
// judge: a `\` at the start, a drive, `..` or a device name still stand in
// it. Empty for the archive's root. `out` must hold at least one byte.
MemberDirectory ReadMemberDirectory(std::span<const std::uint8_t> data, std::span<char> out);

// The longest directory a member is extracted into, in bytes of its read
// form: room for 20 components of 8.3 names and their backslashes, more
// than DOS took.
inline constexpr std::size_t kMemberDirectoryMax = 240;

enum class PathVerdict : std::uint8_t {
  Root,        // no directory: the member is in the archive's root
  Inside,      // a directory that stays inside the destination, as far as its text tells
  Unsafe,      // a path that could leave the destination
  TooLong,     // longer than kMemberDirectoryMax
  ReadFailed,  // its record could not be read: `dosCode`
};

// A member's directory as extraction takes it: judged, and in the form the
// output paths are built from.
struct DirectoryPath {
  PathVerdict verdict = PathVerdict::Root;
  std::uint16_t dosCode = 0;
  // Inside: the components, each ended by `\` ("DOCS\SUB\"), code page
  // 437, NUL-terminated; empty otherwise.
  char text[kMemberDirectoryMax + 1] = {};
  std::uint16_t length = 0;  // of `text`

  bool placed() const { return verdict == PathVerdict::Root || verdict == PathVerdict::Inside; }
};

// Judges a directory as ReadMemberDirectory gives it (`read`, without its
// NUL): empty is the root; a leading `\` (an absolute path), and a
// component that is no safe member name (`.`, `..`, a drive `C:`:
// MemberNameIsSafe), could leave the destination. A directory that did not
// fit where it was read (`fits` false), or longer than kMemberDirectoryMax,
// is TooLong.
DirectoryPath JudgeMemberDirectory(std::span<const char> read, bool fits = true);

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
  explicit Components(const DirectoryPath& directory) : text_(directory.text) {}
  // The next component, or null after the last.
  const char* Next();

 private:
  const char* text_;
  std::size_t at_ = 0;
  char component_[kMemberDirectoryMax + 1];
};

}  // namespace tavo
