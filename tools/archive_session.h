// One archive file opened for the tool: where the archive starts, every
// member header with the position of its data, the comments, and the
// expansion of one member into an output handle. Everything is done by the
// reader library.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "archive/locate_archive.h"
#include "driver/report.h"
#include "reader/reader.h"
#include "tool_dos.h"

namespace tavo::tool {

struct MemberEntry {
  Member member;
  MemberHeader header{};
  std::string name;
};

// What became of a member, as the core gives it, and the words for it.
struct ExpandOutcome {
  MemberResult result;
  bool ok() const { return result.ok(); }
  std::uint8_t exitClass() const { return ExitClassOf(result); }  // 0, 1 or 7
  std::string message() const;  // the extractor's text for a failure
};

// Damage met during the walks, in the extractor's words, one line each and
// in order. A damaged file can hold a bad spot every few bytes, so each
// distinct line is kept once and a step repeated back to back (the warning
// and its "Skipped" line, say) as a count: memory stays small however often
// the same damage comes.
class WarningLog {
 public:
  // The lines of one step of a walk, in order: one or two.
  void AddStep(const std::string& first, const std::string* second = nullptr);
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

class ArchiveSession {
 public:
  explicit ArchiveSession(ToolDos& dos);

  // Opens `path`, finds the archive and walks its member headers. False
  // when the file cannot be opened (`openError` is set) or holds no archive.
  bool Open(const std::string& path);

  // Comments, turn by turn as the extractor meets them: turn 0 is the
  // archive's, turn i member i's. BeginComments opens the trailing
  // records (false when they cannot be read); CommentTurn hands the text of
  // the next turn's comment, if any, to `chunk` piece by piece (so that a
  // huge comment never sits in memory) and tells whether there was one. Turns
  // are taken in order, one call each; damage met on the way goes to
  // `warnings`.
  bool BeginComments();
  bool CommentTurn(const std::function<void(const std::string&)>& chunk);

  // The trailing records walked through for their damage alone, turn by
  // turn as the extractor walks them (the archive's, then one per member),
  // the comments' text passed over: for a command that shows no comments.
  void PassOverRecords();

  std::uint16_t openError = 0;
  ArchiveLocation location;
  std::vector<MemberEntry> members;
  bool endMarkerSeen = false;        // the walk ended at the end marker
  WarningLog warnings;                // damage met during the walks, in the extractor's words
  std::uint8_t walkExitCode = 0;     // damage passed over gives 1, a read failure 7

  // Expands `member` into `output` (a handle of the session's Dos).
  ExpandOutcome Expand(const MemberEntry& member, Handle output);

  // Runs the core's member extraction on `member` in the current directory:
  // method check, name check, the overwrite question, staged output,
  // date and time. `overwriteAll` replaces without asking.
  ExpandOutcome Extract(const MemberEntry& member, bool overwriteAll);

  ToolDos& dos() { return dos_; }

 private:
  void Take(const WalkEvent& event);
  void WalkToNextComment();  // the trailing-record walk, one step after another

  ToolDos& dos_;
  std::string path_;
  bool commentsReadable_ = false;
  Reader reader_;
  Console console_;
  std::uint32_t recordsStart_ = 0;
  std::optional<CommentTurns> comments_;
};

}  // namespace tavo::tool
