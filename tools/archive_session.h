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

// What the tool makes of a member's outcome: the word for it (`success`
// for Extracted, "kept" for Declined, "skipped" for a method it cannot
// expand, "refused" for a name or path it will not write, "failed"
// otherwise), its exit status, and its message (empty for success). Where
// the output file could not be made or written and the system said why,
// the message is the system's reason ("Permission denied"), said of the
// file's path (`ofOutput`). A file that another program put at the name
// while the member was expanded (where nothing stood when it began) is
// kept, as an existing file is.
struct Verdict {
  const char* word;
  int status;
  std::string message;
  bool ofOutput = false;
};
Verdict VerdictOf(const MemberResult& result, const char* success);

// The system's words for an errno value ("No space left on device").
std::string SystemReason(int error);

// Failures counted by their message, in the order first met, for the line
// that sums up a cause that came more than once.
class CauseTally {
 public:
  void Add(const std::string& message);
  // Hands each message that came more than once, and its count, to `line`.
  void ForRepeated(const std::function<void(const std::string&, std::size_t)>& line) const;

 private:
  std::map<std::string, std::size_t> index_;
  std::vector<std::pair<std::string, std::size_t>> counts_;
};

// The progress line on standard error, only where it is a terminal and
// only for a command that prints no document: for an archive of two or
// more members, how far through the archive the command is (each member
// counting its expanded bytes and one more, so that empty ones count too);
// for a member of more than 1 MiB, its name and how far through it. The
// line is drawn again only when a figure changes, and any text the tool
// writes takes its place (ShowStatusLine).
class ProgressLine {
 public:
  explicit ProgressLine(bool allowed = true);
  ~ProgressLine();
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;
  // The archive: its members and their expanded bytes, as the first walk
  // counted them.
  void Archive(std::size_t members, std::uint64_t bytes);
  // The walk has reached member `m`, which is expanded or passed over.
  void Reached(const Member& m);
  void Begin(const std::string& name, std::uint32_t total);
  void Show(std::uint64_t done);
  void End();  // the member's expansion has ended

 private:
  void Draw();

  bool on_ = false;
  std::size_t members_ = 0;
  std::uint64_t bytes_ = 0;
  void Complete();  // the current member is done with

  std::size_t reached_ = 0;         // members reached, the current one included
  std::size_t completed_ = 0;       // members done with
  std::uint64_t completedBytes_ = 0;  // their expanded bytes
  bool pending_ = false;            // the current member is not done with yet
  std::uint64_t currentSize_ = 0;   // the current member's, as its header gives it
  std::string name_;                // of the member being expanded, while one is
  std::uint64_t total_ = 0;
  std::uint64_t done_ = 0;
  int archiveShown_ = -1;
  int memberShown_ = -1;
};

// What the question about an existing file has been answered in a run:
// after All or None (`always`) it is not asked again, and the answer holds
// for every later file; after a rename the member is declined, and the new
// name (in code page 437, checked as member names are) waits for the
// caller to extract it again under that name.
struct Answers {
  std::optional<bool> always;
  std::optional<std::string> renameTo;
};

// How a command wants each member handled. For Extract: the destination,
// `keys`, the layer whose ReadKeyEcho reads the keys that answer the
// question of Existing::Ask on a terminal (from a pipe each byte is a key,
// line breaks apart), its text shown on standard error, and the run's
// answers (none: each file is asked about alone).
//
// The question: "NAME exists.  Overwrite it? [y]es, [n]o, [A]ll, [N]one,
// [r]ename:", asked again after any other key. A rename reads the new name
// as a line, typed on the terminal or from the pipe; a name that no member
// could have is refused with its reason, and the question asked again. The
// end of the input answers no.
struct MemberHooks {
  explicit MemberHooks(bool showsProgress = true) : progress(showsProgress) {}
  ProgressLine progress;
  Dos* keys = nullptr;
  Answers* answers = nullptr;
  ExpandHooks hooks();
};

class ArchiveSession {
 public:
  ArchiveSession() = default;
  ~ArchiveSession();
  ArchiveSession(const ArchiveSession&) = delete;
  ArchiveSession& operator=(const ArchiveSession&) = delete;

  // Opens `file`, finds its archive and walks its headers once, as the
  // extractor's scanning pass does, for the damage (`walkStatus`), the
  // members' count and the end marker; `eachMember` sees every member on
  // the way. Unless the command shows the comments itself
  // (`showsComments`), the trailing records are walked through too, turn by
  // turn as the extractor walks them, so that their damage counts as it
  // does for the extractor. The note that an archive was found only by
  // scanning goes to standard error unless `quiet`. Gives 0, or the exit
  // status of a failure that keeps the archive from being read, its text in
  // `error`.
  //
  // Damage met by any walk of the session is shown on standard error as it
  // is met, one line each in the extractor's words, and only counted:
  // memory stays the same however much damage a file holds. A file whose
  // headers end without an end marker is noted as ending early, at its
  // size.
  int Open(const std::string& file, bool quiet, bool showsComments,
           const std::function<void(const Member&)>& eachMember = {});

  // Whether damage is shown as it is met (set before Open); counted and
  // replayed all the same.
  bool showsDamage = true;

  std::string error;
  ArchiveLocation location;
  std::size_t memberCount = 0;
  std::uint64_t expandedBytes = 0;  // of all members, as their headers give them
  bool endMarkerSeen = false;  // the walk ended at the end marker
  // The file ended before the end marker, at this offset (its size, at
  // most the last 32-bit position).
  std::optional<std::uint32_t> endsEarlyAt;
  std::size_t warningLines = 0;  // the lines of damage shown so far
  int walkStatus = 0;            // damage passed over gives 1, a read failure 7

  // The lines of damage shown so far, again and in order, for a document
  // that gives them after the members: the walks are made once more, on a
  // handle of their own, as far as the first ones went.
  void ReplayWarnings(const std::function<void(const std::string&)>& line);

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
  static constexpr std::size_t kDamagePiece = std::size_t{1} << 16;

  void Take(const WalkEvent& event);
  void ShowDamage();  // writes out the lines of damage held back
  void WalkToNextComment();

  ToolDos dos_;
  Reader reader_{dos_, Rules::Tool};
  std::string path_;
  Handle first_ = kNoHandle;
  std::uint32_t recordsStart_ = 0;
  std::optional<MemberCursor> members_;
  std::size_t membersGiven_ = 0;
  std::optional<CommentTurns> comments_;
  bool commentsBegun_ = false;
  bool commentsReadable_ = false;
  std::size_t turnsTaken_ = 0;  // of the comments' walk, for ReplayWarnings
  std::string notePrefix_;      // "tavo: FILE: "
  std::string damageShown_;     // lines of damage not yet written
  MemberDirectories directories_;
  std::optional<MemberModes> modes_;  // the members' modes, looked up ahead of Extract
};

// The JSON pieces every command's document has: the start of an archive's
// object (its file, and its kind, offset and early end, or its error and
// status and the end of the object, for one that failed), and its warnings.
void WriteArchiveHead(JsonWriter& json, const std::string& file, const ArchiveSession& session, int status);
void WriteWarnings(JsonWriter& json, ArchiveSession& session);

}  // namespace tavo::tool
