// The tool's side of the reader library: one archive opened for a command
// (its own input layer and reader), the walks the command makes through it,
// and the tool's words and statuses for what the walks meet, taken from
// the table the extractor speaks from.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "archive/locate_archive.h"
#include "driver/report.h"
#include "member_paths.h"
#include "reader/reader.h"
#include "tool_dos.h"

namespace tavo::tool {

class JsonWriter;

// Damage met during the walks, in the extractor's words, one line each and
// in order. A damaged file can hold a bad spot every few bytes, so each
// distinct line is kept once and a step repeated back to back (the warning
// and its "Skipped" line, say) as a count: memory stays small however often
// the same damage comes.
class WarningLog {
 public:
  // The lines of one event of a walk (none, one or two).
  void Add(const WalkEvent& event);
  std::size_t size() const { return lines_; }
  bool empty() const { return lines_ == 0; }
  // Hands each line from the `from`-th on to `line`.
  void ForEach(std::size_t from, const std::function<void(const std::string&)>& line) const;

 private:
  static constexpr std::uint32_t kNoLine = 0xFFFFFFFFu;
  struct Run {
    std::uint32_t first;
    std::uint32_t second;  // kNoLine for a step of one line
    std::uint32_t count;   // steps
  };
  std::uint32_t Intern(const std::string& text);

  std::vector<std::string> texts_;
  std::map<std::string, std::uint32_t> ids_;
  std::vector<Run> runs_;
  std::size_t lines_ = 0;
};

// What the tool makes of a member's outcome: the word for it (`success`
// for Extracted, "kept" for Declined, "skipped" for a method it cannot
// expand, "refused" for a name or path it will not write, "failed"
// otherwise), its exit status, and its message (empty for success).
struct Verdict {
  const char* word;
  int status;
  std::string message;
};
Verdict VerdictOf(const MemberResult& result, const char* success);

// A progress line on standard error, for members of more than 1 MiB when
// standard error is a terminal: the member's name and the percentage done.
class ProgressLine {
 public:
  void Begin(const std::string& name, std::uint32_t total);
  void Show(std::uint64_t done);
  void End();  // wipes the line, so that the tool's own line takes its place

 private:
  bool on_ = false;
  std::string name_;
  std::uint64_t total_ = 0;
  int shown_ = -1;
};

// How a command wants each member handled. For Extract: the destination,
// and `keys`, the layer whose ReadKeyEcho answers the question of
// Existing::Ask, its text shown on standard error.
struct MemberHooks {
  ProgressLine progress;
  Dos* keys = nullptr;
  ExpandHooks hooks();
};

class ArchiveSession {
 public:
  ArchiveSession() = default;
  ArchiveSession(const ArchiveSession&) = delete;
  ArchiveSession& operator=(const ArchiveSession&) = delete;

  // Opens `file`, finds its archive and walks its headers once, as the
  // extractor's scanning pass does, for the damage (`warnings`,
  // `walkStatus`), the members' count and the end marker; `eachMember` sees
  // every member on the way. Unless the command shows the comments itself
  // (`showsComments`), the trailing records are walked through too, turn by
  // turn as the extractor walks them, so that their damage counts as it
  // does for the extractor. The note that an archive was found only by
  // scanning goes to standard error unless `quiet`. Gives 0, or the exit
  // status of a failure that keeps the archive from being read, its text in
  // `error`.
  int Open(const std::string& file, bool quiet, bool showsComments,
           const std::function<void(const Member&)>& eachMember = {});

  std::string error;
  ArchiveLocation location;
  std::size_t memberCount = 0;
  bool endMarkerSeen = false;  // the walk ended at the end marker
  WarningLog warnings;         // damage met during the walks, in the extractor's words
  int walkStatus = 0;          // damage passed over gives 1, a read failure 7

  // The members again, one a call, as the extractor's extraction pass walks
  // them, as many as the first walk found; null after the last. A member
  // stays valid until the next call.
  const Member* NextMember();

  // The directory of the `number`-th member (from 1), from its type-2
  // trailing record: "" for the archive's root. Known once Open is done.
  const std::string& DirectoryOf(std::size_t number) const { return directories_.Of(number); }
  // Whether that directory was read whole (MemberDirectories::Fits).
  bool DirectoryFits(std::size_t number) const { return directories_.Fits(number); }
  // Its path: the directory, `\` and `member`'s name.
  std::string PathOf(std::size_t number, const Member& member) const {
    return MemberPath(DirectoryOf(number), member.name);
  }

  // Comments, turn by turn as the extractor meets them: turn 0 is the
  // archive's, turn i member i's. BeginComments starts the walk through the
  // trailing records (false when they cannot be read); CommentTurn hands
  // the text of the next turn's comment, if any, to `chunk` piece by piece
  // (so that a huge comment never sits in memory, and a line break never
  // falls between two pieces) and tells whether there was one. Damage met
  // on the way goes to `warnings`.
  bool BeginComments();
  bool CommentTurn(const std::function<void(const std::string&)>& chunk);

  // A member expanded into `sink`, or extracted into `to`, with the
  // command's hooks. Extract takes the member NextMember gave last, gives
  // the file the mode its record holds, and puts it into `directory` inside
  // the destination when one is given (JudgeMemberDirectory of DirectoryOf).
  // With Damaged::Kept, a damaged member's bytes are kept as far as they
  // go (reader.h).
  MemberResult Expand(const Member& member, Sink sink, MemberHooks& hooks, Damaged damaged = Damaged::Dropped);
  MemberResult Extract(const Member& member, const Destination& to, MemberHooks& hooks,
                       Damaged damaged = Damaged::Dropped, const DirectoryPath* directory = nullptr);

  ToolDos& dos() { return dos_; }

 private:
  void Take(const WalkEvent& event);
  void WalkToNextComment();

  ToolDos dos_;
  Reader reader_{dos_, Rules::Tool};
  std::string path_;
  Handle first_ = kNoHandle;
  std::uint32_t recordsStart_ = 0;
  std::optional<MemberCursor> members_;
  std::size_t membersGiven_ = 0;
  std::optional<CommentTurns> comments_;
  bool commentsReadable_ = false;
  MemberDirectories directories_;
  std::optional<MemberModes> modes_;  // the members' modes, looked up ahead of Extract
};

// The archive's warnings, shown on standard error from the `from`-th on.
void ShowWarnings(const std::string& file, const ArchiveSession& session, std::size_t from = 0);

// The JSON pieces every command's document has: the start of an archive's
// object (its file, and its kind and offset, or its error and status and
// the end of the object, for one that failed), and its warnings.
void WriteArchiveHead(JsonWriter& json, const std::string& file, const ArchiveSession& session, int status);
void WriteWarnings(JsonWriter& json, const ArchiveSession& session);

}  // namespace tavo::tool
