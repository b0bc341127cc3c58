// The members' directories, from the type-2 trailing records: one record
// per member, read tolerantly (reader/member_path.h). A member without one
// lies in the archive's root.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "reader/reader.h"

namespace tavo::tool {

class MemberDirectories {
 public:
  // Walks the trailing records from `start` on `handle`, a handle of the
  // walk's own: the damage on the way is the comments' walk's to report.
  void Read(Reader& reader, Handle handle, std::uint32_t start);

  // The directory of the `index`-th member header (from 1, counted in 16
  // bits as the records count them): "" for the root.
  const std::string& Of(std::size_t index) const;

  // Whether the `index`-th member's directory was read whole: false for a
  // record longer than any directory a member may have, whose member is
  // refused, never placed in the root.
  bool Fits(std::size_t index) const;

  // Records whose directory is longer than any a member may have.
  std::size_t tooLong = 0;

 private:
  std::unordered_map<std::uint16_t, std::string> directories_;
  std::unordered_set<std::uint16_t> overlong_;
};

// A member's path in the archive: its directory, `\` and its name.
std::string MemberPath(const std::string& directory, const std::string& name);

}  // namespace tavo::tool
