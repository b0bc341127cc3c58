#include "reader/member_path.h"

#include "reader/reader.h"

namespace tavo {

MemberDirectory ReadMemberDirectory(std::span<const std::uint8_t> data, std::span<char> out) {
  MemberDirectory directory;
  std::size_t n = 0;
  bool separator = false;  // a separator waits for the component behind it
  for (const std::uint8_t byte : data) {
    if (byte == 0) break;
    if (byte == '\\' || byte == '/') {
      // One at the very start stays: it makes the path absolute, which the
      // caller must see.
      if (n == 0 && !separator) {
        if (out.size() < 2) {
          out[0] = '\0';
          return {0, false};
        }
        out[n++] = '\\';
        separator = false;
        continue;
      }
      separator = n != 0 && out[n - 1] != '\\';
      continue;
    }
    if (n + (separator ? 2 : 1) >= out.size()) {
      out[0] = '\0';
      return {0, false};
    }
    if (separator) out[n++] = '\\';
    separator = false;
    out[n++] = static_cast<char>(byte);
  }
  // A lone `\` is the root.
  if (n == 1 && out[0] == '\\') n = 0;
  out[n] = '\0';
  directory.length = n;
  return directory;
}

DirectoryPath JudgeMemberDirectory(std::span<const char> read, bool fits) {
  DirectoryPath directory;
  if (!fits || read.size() > kMemberDirectoryMax - 1) {
    directory.verdict = PathVerdict::TooLong;
    return directory;
  }
  if (read.empty()) return directory;  // the root
  directory.verdict = PathVerdict::Unsafe;
  // The read form has one `\` between components and none at its ends but
  // for one at the start, which makes the path absolute.
  std::size_t start = 0;
  for (std::size_t i = 0; i <= read.size(); ++i) {
    if (i < read.size() && read[i] != '\\') {
      directory.text[directory.length++] = read[i];
      continue;
    }
    if (i == start) {
      directory.length = 0;
      directory.text[0] = '\0';
      return directory;
    }
    directory.text[directory.length] = '\0';
    if (!MemberNameIsSafe(directory.text + (directory.length - (i - start)))) {
      directory.length = 0;
      directory.text[0] = '\0';
      return directory;
    }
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

const DirectoryPath& DirectoryTurns::TakeTurn() {
  const std::uint16_t turn = ++turn_;
  directory_ = DirectoryPath{};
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
    // Bytes enough for any directory kept and the separator that may end
    // it; a record that runs on past them without a NUL holds a longer one.
    std::uint8_t data[kMemberDirectoryMax + 2];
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
    // What a record cut short by the end of the file holds is taken, as a
    // comment's is.
    bool longer = got == sizeof data && record.length > got;
    for (std::size_t i = 0; i < got && longer; ++i) longer = data[i] != 0;
    char read[kMemberDirectoryMax + 2];
    const MemberDirectory d = ReadMemberDirectory(std::span<const std::uint8_t>(data, got), read);
    directory_ = JudgeMemberDirectory(std::span<const char>(read, d.length), d.fits && !longer);
    return directory_;
  }
}

}  // namespace tavo
