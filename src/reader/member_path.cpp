// Members' directories: the reading of a type-2 record's data, the check of
// a component, and the walk that hands each member its directory.
#include "reader/member_path.h"

#include "reader/reader.h"

namespace tavo {

namespace {

bool IsSeparator(std::uint8_t byte) { return byte == '\\' || byte == '/'; }

MemberDirectory Refused(PathVerdict verdict) {
  MemberDirectory directory;
  directory.verdict = verdict;
  return directory;
}

}  // namespace

MemberDirectory ParseMemberDirectory(std::span<const std::uint8_t> data, std::uint32_t length) {
  if (data.size() > length) data = data.first(length);
  if (length > data.size()) return Refused(length > kMemberDirectoryMax + 2 ? PathVerdict::TooLong : PathVerdict::Unsafe);
  std::size_t end = data.size();
  while (end > 0 && data[end - 1] == 0) --end;  // NULs that end the text
  if (end > 0 && IsSeparator(data[end - 1])) --end;  // the separator that ends the last component
  if (end == 0) return Refused(PathVerdict::Root);
  if (end > kMemberDirectoryMax - 1) return Refused(PathVerdict::TooLong);

  MemberDirectory directory;
  std::size_t start = 0;  // of the component being read
  for (std::size_t i = 0; i <= end; ++i) {
    if (i < end && !IsSeparator(data[i])) {
      if (data[i] == 0) return Refused(PathVerdict::Unsafe);
      directory.text[directory.length++] = static_cast<char>(data[i]);
      continue;
    }
    // A component ends here: none at all (a leading or a doubled separator)
    // is no path inside the destination.
    if (i == start) return Refused(PathVerdict::Unsafe);
    directory.text[directory.length] = '\0';
    if (!MemberNameIsSafe(directory.text + (directory.length - (i - start)))) return Refused(PathVerdict::Unsafe);
    directory.text[directory.length++] = '\\';
    start = i + 1;
  }
  directory.text[directory.length] = '\0';
  directory.verdict = PathVerdict::Inside;
  return directory;
}

bool DirectoryComponentIsSafe(const char* component, Dos& host) {
  return MemberNameIsSafe(component) && !host.NameIsUnsafeOnHost(component);
}

const char* Components::Next() {
  if (text_[at_] == '\0') return nullptr;
  std::size_t n = 0;
  while (text_[at_] != '\\' && text_[at_] != '\0') component_[n++] = text_[at_++];
  if (text_[at_] == '\\') ++at_;
  component_[n] = '\0';
  return component_;
}

const MemberDirectory& DirectoryTurns::TakeTurn() {
  const std::uint16_t turn = ++turn_;
  directory_ = MemberDirectory{};
  for (;;) {
    if (!pending_) {
      if (over_) return directory_;
      const WalkEvent event = records_.Next();
      if (event.event == Event::Damage) continue;
      if (event.event != Event::Record) {
        over_ = true;
        return directory_;
      }
      if (records_.record().type != kRecordDirectory) continue;
      pending_ = true;
    }
    const Record& record = records_.record();
    // The archive's own record, or a member's whose turn has passed (a
    // second one for the same member, say): passed over.
    if (record.memberIndex < turn) {
      pending_ = false;
      continue;
    }
    if (record.memberIndex > turn) return directory_;  // a later member's
    pending_ = false;
    // One byte more than any directory kept, and the separator and NUL
    // that may end it, tells a longer one.
    std::uint8_t data[kMemberDirectoryMax + 3];
    std::size_t got = 0;
    while (got < sizeof data) {
      const RecordData r = records_.ReadData(std::span<std::uint8_t>(data + got, sizeof data - got));
      if (r.error != 0) {
        over_ = true;
        directory_.verdict = PathVerdict::ReadFailed;
        directory_.dosCode = r.error;
        return directory_;
      }
      if (r.count == 0) break;
      got += r.count;
    }
    directory_ = ParseMemberDirectory(std::span<const std::uint8_t>(data, got), record.length);
    return directory_;
  }
}

}  // namespace tavo
