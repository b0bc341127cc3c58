// A member's directory, as a trailing record of type 2 gives it: one
// record per member, whose data is the directory in code page 437 with `\`
// (or `/`) between its components, which may end in `\` and a NUL; an
// empty one is the archive's root. Readers that know nothing of these
// records pass over them, as the self-extractor does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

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

}  // namespace tavo
