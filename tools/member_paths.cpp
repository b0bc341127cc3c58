#include "member_paths.h"

#include <cstring>
#include <vector>

#include "reader/member_path.h"

namespace tavo::tool {

namespace {

// The longest directory kept, in bytes: far more than DOS paths ever hold.
constexpr std::size_t kLongestDirectory = 4095;

}  // namespace

void MemberDirectories::Read(Reader& reader, Handle handle, std::uint32_t start) {
  RecordCursor records(reader, handle, start);
  std::vector<std::uint8_t> data(kLongestDirectory + 1);
  std::vector<char> directory(kLongestDirectory + 1);
  for (WalkEvent event = records.Next(); event.event != Event::End && event.event != Event::ReadFailed;
       event = records.Next()) {
    if (event.event != Event::Record) continue;
    const Record& record = records.record();
    // The first record for a member is its directory; index 0 is the
    // archive's, which has none.
    if (record.type != kRecordDirectory || record.memberIndex == 0 || directories_.contains(record.memberIndex))
      continue;
    std::size_t length = 0;
    for (;;) {
      const RecordData part = records.ReadData(std::span<std::uint8_t>(data).subspan(length));
      length += part.count;
      if (part.count == 0 || length == data.size()) break;
    }
    const MemberDirectory read =
        ReadMemberDirectory(std::span<const std::uint8_t>(data.data(), length), directory);
    // A record may run on behind the NUL that ends its directory.
    const bool ended = std::memchr(data.data(), 0, length) != nullptr;
    // One longer than any a member may have is marked so: the member is
    // then refused where it would be extracted, never taken for one of the
    // root.
    if (!read.fits || (length > kLongestDirectory && !ended)) {
      ++tooLong;
      overlong_.insert(record.memberIndex);
    }
    directories_.emplace(record.memberIndex, std::string(directory.data(), read.length));
  }
}

const std::string& MemberDirectories::Of(std::size_t index) const {
  static const std::string kRoot;
  const auto found = directories_.find(static_cast<std::uint16_t>(index));
  return found == directories_.end() ? kRoot : found->second;
}

bool MemberDirectories::Fits(std::size_t index) const {
  return !overlong_.contains(static_cast<std::uint16_t>(index));
}

std::string MemberPath(const std::string& directory, const std::string& name) {
  return directory.empty() ? name : directory + "\\" + name;
}

}  // namespace tavo::tool
