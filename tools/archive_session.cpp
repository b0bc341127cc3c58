#include "archive_session.h"

#include <unistd.h>

#include "archive/pe_image.h"

#include <algorithm>
#include <cstdio>

#include "command_line.h"
#include "json_writer.h"
#include "tool_text.h"

namespace tavo::tool {

namespace {

constexpr std::uint64_t kProgressThreshold = 1u << 20;  // members over 1 MiB show progress

// Gathers comment text into chunks of about `kChunk` bytes for the caller;
// a CR at a chunk's edge waits for the next byte, so that a line break never
// falls between two chunks.
struct CommentChunks {
  static constexpr std::size_t kChunk = std::size_t{1} << 16;
  const std::function<void(const std::string&)>& chunk;
  std::string pending;

  void Add(std::span<const std::uint8_t> bytes) {
    pending.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (pending.size() < kChunk) return;
    const bool holdCr = pending.back() == '\r';
    std::string rest = holdCr ? std::string("\r") : std::string();
    if (holdCr) pending.pop_back();
    if (!pending.empty()) chunk(pending);
    pending = std::move(rest);
  }
  void Finish() {
    if (!pending.empty()) chunk(pending);
    pending.clear();
  }
};

// The tool's message for an outcome, in the words of its row of the table.
std::string MessageOf(const MemberResult& result) {
  if (SaidAsDosText(result)) return DosErrorText(result.dosCode);
  const Said& said = WordsFor(result.outcome).tool;
  if (said.silent) return {};
  std::string text = said.head;
  if (said.between == Between::Detail) text += std::to_string(result.detail);
  return text + said.tail;
}

void BeginProgress(void* context, const Member& member) {
  static_cast<MemberHooks*>(context)->progress.Begin(member.name, member.header.expandedSize());
}

void ShowProgress(void* context, const ExpandProgress& progress) {
  static_cast<MemberHooks*>(context)->progress.Show(progress.done);
}

// The question about an existing file, on standard error, the member named
// by its path in the destination as its file is; the keys come from the
// command's key layer, one at a time, until one answers (the end of the
// input answers no).
bool AskToReplace(void* context, const Member&, const char* path) {
  Dos* keys = static_cast<MemberHooks*>(context)->keys;
  std::string shown = NameText(path);
#ifndef _WIN32
  // A `\` in it separates the directories of the member's path: none can
  // be part of a name.
  std::replace(shown.begin(), shown.end(), '\\', '/');
#endif
  PutText(stderr, shown + kMsgExists + kMsgYesNo);
  std::fflush(stderr);
  for (;;) {
    // An archive read from standard input holds no keys: as at its end,
    // the answer is no.
    const int key = keys == nullptr || StandardInputHoldsArchive() ? -1 : keys->ReadKeyEcho();
    if (key < 0 || key == 'y' || key == 'Y' || key == 'n' || key == 'N') {
      PutText(stderr, "\n");
      return key == 'y' || key == 'Y';
    }
  }
}

}  // namespace

std::uint32_t WarningLog::Intern(const std::string& text) {
  const auto [it, added] = ids_.try_emplace(text, static_cast<std::uint32_t>(texts_.size()));
  if (added) texts_.push_back(text);
  return it->second;
}

void WarningLog::Add(const WalkEvent& event) {
  // The extractor's lines for the event, in its order.
  const WalkLines lines = LinesOf(event);
  if (lines.count == 0) return;
  std::uint32_t ids[2] = {kNoLine, kNoLine};
  for (int i = 0; i < lines.count; ++i) {
    const WalkLine& line = lines.line[i];
    ids[i] = Intern(std::string(line.head) + (line.numbered ? std::to_string(line.number) : "") + line.tail);
  }
  lines_ += static_cast<std::size_t>(lines.count);
  if (!runs_.empty() && runs_.back().first == ids[0] && runs_.back().second == ids[1] && runs_.back().count < kNoLine) {
    ++runs_.back().count;
    return;
  }
  runs_.push_back(Run{ids[0], ids[1], 1});
}

void WarningLog::ForEach(std::size_t from, const std::function<void(const std::string&)>& line) const {
  std::size_t index = 0;  // of the run's first line
  for (const Run& run : runs_) {
    const std::size_t perStep = run.second == kNoLine ? 1 : 2;
    const std::size_t lines = perStep * run.count;
    if (index + lines <= from) {
      index += lines;
      continue;
    }
    for (std::size_t i = 0; i < lines; ++i, ++index) {
      if (index < from) continue;
      line(texts_[i % perStep == 0 ? run.first : run.second]);
    }
  }
}

Verdict VerdictOf(const MemberResult& result, const char* success) {
  switch (result.outcome) {
    case MemberOutcome::Extracted:
      return {success, kExitSuccess, {}};
    case MemberOutcome::Declined:
      return {"kept", kExitSuccess, MessageOf(result)};
    case MemberOutcome::UnsupportedMethod:
      return {"skipped", kExitSkipped, MessageOf(result)};
    case MemberOutcome::UnsafeName:
    case MemberOutcome::UnsafeDirectory:
    case MemberOutcome::PathTooLong:
      return {"refused", kExitDamagedData, MessageOf(result)};
    case MemberOutcome::CreateFailed:
      // A create the file system refused: the DOS classes would leave it at 1.
      return {"failed", kExitFileError, MessageOf(result)};
    case MemberOutcome::Damaged:
    case MemberOutcome::TooManyBits:
      return {"failed", kExitDamagedData, MessageOf(result)};
    case MemberOutcome::DosError:
      break;
  }
  return {"failed", kExitFileError, MessageOf(result)};
}

void ProgressLine::Begin(const std::string& name, std::uint32_t total) {
  on_ = total > kProgressThreshold && isatty(STDERR_FILENO) != 0;
  name_ = name;
  total_ = total;
  shown_ = -1;
  Show(0);
}

void ProgressLine::Show(std::uint64_t done) {
  if (!on_) return;
  std::uint64_t percent = done * 100 / total_;
  if (percent > 100) percent = 100;
  if (static_cast<int>(percent) == shown_) return;
  shown_ = static_cast<int>(percent);
  char line[64];
  std::snprintf(line, sizeof line, "\r  %-12s %3d%%", NameText(name_).c_str(), shown_);
  PutText(stderr, line);
  std::fflush(stderr);
}

void ProgressLine::End() {
  if (on_ && shown_ >= 0) {
    std::fprintf(stderr, "\r%*s\r", 20, "");
    std::fflush(stderr);
  }
  on_ = false;
  shown_ = -1;
}

ExpandHooks MemberHooks::hooks() {
  ExpandHooks h;
  h.context = this;
  h.begin = BeginProgress;
  h.progress = ShowProgress;
  h.replace = AskToReplace;
  return h;
}

void ArchiveSession::Take(const WalkEvent& event) {
  warnings.Add(event);
  walkStatus = std::max<int>(walkStatus, ExitClassOf(event.status()));
}

int ArchiveSession::Open(const std::string& file, bool quiet, bool showsComments,
                         const std::function<void(const Member&)>& eachMember) {
  error.clear();
  if (TakeMemory(reader_) != Status::Ok) {
    error = "not enough memory";
    return kExitMemory;
  }
  const OpenedArchive opened = OpenArchive(reader_, file.c_str());
  location = opened.location;
  if (opened.status == Status::Fatal) {
    error = dos_.openProblem.empty() ? OpenErrorText(opened.dosCode) : dos_.openProblem;
    return kExitFileError;
  }
  if (opened.status != Status::Ok) {
    error = "no archive found";
    return kExitNotAnArchive;
  }
  path_ = file;
  first_ = opened.handle;
  dos_.EndReadsAt(opened.handle, ArchiveDataEnd(dos_, opened.handle, location.start));
  if (location.kind == ArchiveKind::Scanned && !quiet)
    Note(file, "no archive where one is expected; found one by scanning at offset " + std::to_string(location.start));

  // The walk over the headers, as the extractor's scanning pass makes it,
  // but with the damage kept for the tool's warnings.
  MemberCursor scan(reader_, first_, location.start);
  for (;;) {
    const WalkEvent event = scan.Next();
    Take(event);
    if (event.event == Event::Damage) continue;
    if (event.event != Event::Member) {
      endMarkerSeen = event.event == Event::End && !event.fileEnded;
      break;
    }
    ++memberCount;
    if (eachMember) eachMember(scan.member());
  }
  recordsStart_ = scan.RecordsStart();
  // The members' directories, from the trailing records, on a handle of
  // their own; after a read failure the walk stopped short of them.
  if (walkStatus < kExitFileError) {
    const OpenedFile records = OpenFile(reader_, path_.c_str());
    if (records.status == Status::Ok) {
      directories_.Read(reader_, records.handle, recordsStart_);
      dos_.Close(records.handle);
    }
  }
  if (!showsComments && BeginComments()) {
    for (std::size_t turn = 0; turn <= memberCount; ++turn) CommentTurn([](const std::string&) {});
  }
  return walkStatus;
}

const Member* ArchiveSession::NextMember() {
  if (!members_) {
    const OpenedFile second = OpenFile(reader_, path_.c_str());
    if (second.status != Status::Ok) return nullptr;
    members_.emplace(reader_, second.handle, location.start);
  }
  // The walk's damage was met by the first walk, and counted there.
  while (membersGiven_ < memberCount) {
    const WalkEvent event = members_->Next();
    if (event.event == Event::Damage) continue;
    if (event.event != Event::Member) break;
    ++membersGiven_;
    return &members_->member();
  }
  return nullptr;
}

bool ArchiveSession::BeginComments() {
  // After a read failure the walk stopped short of the records; damage it
  // passed over (status 1) does not keep the comments from being read.
  if (walkStatus >= kExitFileError || first_ == kNoHandle) return false;
  // The first walk's handle walks the trailing records, as in the extractor.
  comments_.emplace(reader_, first_, recordsStart_);
  WalkToNextComment();
  commentsReadable_ = true;
  return true;
}

void ArchiveSession::WalkToNextComment() {
  WalkEvent event;
  while (comments_->WalkOn(event)) Take(event);
}

bool ArchiveSession::CommentTurn(const std::function<void(const std::string&)>& chunk) {
  if (!commentsReadable_ || !comments_->TakeTurn()) return false;
  CommentChunks chunks{chunk, {}};
  for (;;) {
    const CommentTurns::TextChunk text = comments_->ReadText(reader_.memory.inputBuffer);
    if (text.status == Status::Fatal) {
      chunks.Finish();
      WalkEvent failed;
      failed.event = Event::ReadFailed;
      failed.dosCode = text.dosCode;
      Take(failed);
      commentsReadable_ = false;
      return true;
    }
    if (text.status == Status::End) break;
    chunks.Add(text.text);
  }
  chunks.Finish();
  WalkToNextComment();
  return true;
}

MemberResult ArchiveSession::Expand(const Member& member, Sink sink, MemberHooks& hooks, Damaged damaged) {
  const MemberResult result = tavo::Expand(reader_, member, sink, hooks.hooks(), damaged);
  hooks.progress.End();
  return result;
}

MemberResult ArchiveSession::Extract(const Member& member, const Destination& to, MemberHooks& hooks,
                                     Damaged damaged, const DirectoryPath* directory) {
  // The file's permission bits, from the records read ahead on a handle of
  // their own; the member is the one NextMember gave last.
  MemberAttributes attributes;
  if (!modes_ && walkStatus < kExitFileError) {
    const OpenedFile ahead = OpenFile(reader_, path_.c_str());
    if (ahead.status == Status::Ok) modes_.emplace(reader_, ahead.handle, recordsStart_);
  }
  if (modes_ && membersGiven_ <= 0xFFFF) {
    attributes.hasMode = modes_->ModeOf(static_cast<std::uint16_t>(membersGiven_), attributes.mode);
  }
  attributes.directory = directory;
  const MemberResult result = tavo::Extract(reader_, member, to, hooks.hooks(), damaged, attributes);
  hooks.progress.End();
  return result;
}

void ShowWarnings(const std::string& file, const ArchiveSession& session, std::size_t from) {
  session.warnings.ForEach(from, [&](const std::string& warning) { Note(file, Printable(warning)); });
}

void WriteArchiveHead(JsonWriter& json, const std::string& file, const ArchiveSession& session, int status) {
  json.BeginObject().Key("file").Text(ArgumentText(file));
  if (!session.error.empty()) {
    json.Key("error").Text(session.error).Key("status").Number(static_cast<std::uint64_t>(status)).EndObject();
    return;
  }
  json.Key("kind").Text(ArchiveKindName(session.location.kind)).Key("offset").Number(session.location.start);
}

void WriteWarnings(JsonWriter& json, const ArchiveSession& session) {
  json.BeginArray();
  session.warnings.ForEach(0, [&](const std::string& warning) { json.Bytes(warning); });
  json.EndArray();
}

}  // namespace tavo::tool
