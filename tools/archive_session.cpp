#include "archive_session.h"

#include <unistd.h>

#include "archive/pe_image.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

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
  // 65536 bytes. It is a threshold and not a limit: the piece that crosses it is passed on whole.
  static constexpr std::size_t kChunk = std::size_t{1} << 16;
  // A reference, so the caller's function must outlive this object.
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

// One of the extractor's lines for a step of a walk.
std::string LineText(const WalkLine& line) {
  return std::string(line.head) + (line.numbered ? std::to_string(line.number) : "") + line.tail;
}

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

// The choices of the tool's question, behind the extractor's words.
constexpr char kChoices[] = " [y]es, [n]o, [A]ll, [N]one, [r]ename: ";
constexpr char kNewName[] = "new name: ";

// One byte of standard input; -1 at its end or on a failure.
int ReadInputByte() {
  for (;;) {
    unsigned char byte = 0;
    const ssize_t n = ::read(STDIN_FILENO, &byte, 1);
    if (n == 1) return byte;
    if (n < 0 && errno == EINTR) continue;
    return -1;
  }
}

// The key that answers: on a terminal, one key as the key layer reads it
// (it echoes it); from a pipe the next byte that is no line break, echoed
// here.
int ReadAnswerKey(Dos& keys, bool terminal) {
  if (terminal) return keys.ReadKeyEcho();
  int key;
  do {
    key = ReadInputByte();
  } while (key == '\r' || key == '\n');
  if (key >= 0) PutText(stderr, HostText(std::string(1, static_cast<char>(key))));
  return key;
}

// A line of standard input, typed on the terminal (which shows it and lets
// it be edited as typed) or read from a pipe, without its line break; none
// at the end of the input. Only the first bytes of a very long line are
// kept: no name is that long.
std::optional<std::string> ReadNameLine() {
  constexpr std::size_t kLongest = 4096;
  std::string line;
  for (;;) {
    const int byte = ReadInputByte();
    if (byte < 0) {
      if (line.empty()) return std::nullopt;
      break;
    }
    if (byte == '\n') break;
    if (byte != '\r' && line.size() < kLongest) line.push_back(static_cast<char>(byte));
  }
  return line;
}

// The member name for a name typed in answer, or why it cannot be one.
std::string MemberNameFor(const std::string& typed, Dos& files, std::string& name) {
  std::size_t unmapped = 0;
  name = DosTextFromHost(ArgumentText(typed), unmapped);
  if (unmapped != 0) return "has characters that code page 437 lacks";
  if (name.size() > kNameFieldSize) return "longer than a member's name may be (" + std::to_string(kNameFieldSize) + " bytes)";
  if (name.find('\0') != std::string::npos || !MemberNameIsSafe(name.c_str()) || files.NameIsUnsafeOnHost(name.c_str()))
    return "not a name of a file in the destination";
  return {};
}

// The question about an existing file, on standard error, the member named
// by its path in the destination as its file is. An archive read from
// standard input holds no keys: as at the end of the input, the answer is
// no.
bool AskToReplace(void* context, const Member&, const char* path) {
  MemberHooks& hooks = *static_cast<MemberHooks*>(context);
  Answers alone;
  Answers& answers = hooks.answers != nullptr ? *hooks.answers : alone;
  if (answers.always) return *answers.always;
  const bool hasKeys = hooks.keys != nullptr && !StandardInputHoldsArchive();
  const bool terminal = hasKeys && isatty(STDIN_FILENO) != 0;
  std::string shown = NameText(path);
#ifndef _WIN32
  // A `\` in it separates the directories of the member's path: none can
  // be part of a name.
  std::replace(shown.begin(), shown.end(), '\\', '/');
#endif
  for (;;) {
    PutText(stderr, shown + kMsgExists + kChoices);
    std::fflush(stderr);
    const int key = hasKeys ? ReadAnswerKey(*hooks.keys, terminal) : -1;
    PutText(stderr, "\n");
    switch (key) {
      case -1:
      case 'n':
        return false;
      case 'y':
      case 'Y':
        return true;
      case 'A':
        answers.always = true;
        return true;
      case 'N':
        answers.always = false;
        return false;
      case 'r':
      case 'R': {
        PutText(stderr, kNewName);
        std::fflush(stderr);
        const std::optional<std::string> typed = ReadNameLine();
        if (!typed) {
          PutText(stderr, "\n");
          return false;
        }
        if (!terminal) PutText(stderr, HostText(*typed) + "\n");
        if (typed->empty()) break;
        std::string name;
        if (const std::string why = MemberNameFor(*typed, *hooks.keys, name); !why.empty()) {
          PutText(stderr, "tavo: " + HostText(ArgumentText(*typed)) + ": " + why + "\n");
          break;
        }
        answers.renameTo = name;
        return false;
      }
      default:
        break;  // any other key: asked again
    }
  }
}

}  // namespace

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
      // Another program made the file while the member was expanded: it
      // stays, as an existing file does.
      if (result.dosCode == dos_error::kAccessDenied && result.hostError == EEXIST)
        return {"kept", kExitSuccess, MessageOf({MemberOutcome::Declined, 0, 0})};
      // A create the file system refused: the DOS classes would leave it at 1.
      break;
    case MemberOutcome::Damaged:
    case MemberOutcome::TooManyBits:
      return {"failed", kExitDamagedData, MessageOf(result)};
    case MemberOutcome::DosError:
      break;
  }
  if (result.hostError != 0) return {"failed", kExitFileError, SystemReason(result.hostError), true};
  return {"failed", kExitFileError, MessageOf(result)};
}

std::string SystemReason(int error) { return std::strerror(error); }

void CauseTally::Add(const std::string& message) {
  const auto [it, added] = index_.try_emplace(message, counts_.size());
  if (added) counts_.emplace_back(message, 0);
  ++counts_[it->second].second;
}

void CauseTally::ForRepeated(const std::function<void(const std::string&, std::size_t)>& line) const {
  for (const auto& [message, count] : counts_)
    if (count > 1) line(message, count);
}

ProgressLine::ProgressLine(bool allowed) : on_(allowed && isatty(STDERR_FILENO) != 0) {}

ProgressLine::~ProgressLine() {
  if (on_) WipeStatusLine();
}

void ProgressLine::Archive(std::size_t members, std::uint64_t bytes) {
  members_ = members;
  bytes_ = bytes;
}

void ProgressLine::Complete() {
  if (!pending_) return;
  pending_ = false;
  ++completed_;
  completedBytes_ += currentSize_;
}

void ProgressLine::Reached(const Member& m) {
  Complete();  // one passed over
  ++reached_;
  pending_ = true;
  currentSize_ = m.header.expandedSize();
  Draw();
}

void ProgressLine::Begin(const std::string& name, std::uint32_t total) {
  name_ = name;
  total_ = total;
  done_ = 0;
  Draw();
}

void ProgressLine::Show(std::uint64_t done) {
  done_ = done;
  Draw();
}

void ProgressLine::End() {
  Complete();
  name_.clear();
  total_ = 0;
  done_ = 0;
  memberShown_ = -1;
  Draw();
}

void ProgressLine::Draw() {
  if (!on_) return;
  int archive = -1;
  if (members_ >= 2 && reached_ != 0) {
    const std::uint64_t inMember = pending_ ? std::min(done_, currentSize_) : 0;
    const std::uint64_t units = completedBytes_ + completed_ + inMember;
    archive = static_cast<int>(std::min<std::uint64_t>(units * 100 / (bytes_ + members_), 100));
  }
  const bool large = !name_.empty() && total_ > kProgressThreshold;
  const int member = large ? static_cast<int>(std::min<std::uint64_t>(done_ * 100 / total_, 100)) : -1;
  if (archive == archiveShown_ && member == memberShown_) return;
  archiveShown_ = archive;
  memberShown_ = member;
  if (archive < 0 && member < 0) return;
  char line[96];
  std::string text;
  if (archive >= 0) {
    std::snprintf(line, sizeof line, "  %3d%%  member %zu of %zu", archive, reached_, members_);
    text = line;
  }
  if (member >= 0) {
    std::snprintf(line, sizeof line, "  %-12s %3d%%", NameText(name_).c_str(), member);
    text += line;
  }
  ShowStatusLine(text);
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
  const WalkLines lines = LinesOf(event);
  for (int i = 0; i < lines.count; ++i) {
    if (showsDamage) {
      if (notePrefix_.empty()) notePrefix_ = "tavo: " + HostText(ShownPath(ArgumentText(path_))) + ": ";
      damageShown_ += notePrefix_ + Printable(LineText(lines.line[i])) + "\n";
    }
    ++warningLines;
  }
  walkStatus = std::max<int>(walkStatus, ExitClassOf(event.status()));
  // A stretch of damage is written in large pieces; what the walk found
  // behind it goes out before anything else is said.
  if (event.event != Event::Damage || damageShown_.size() >= kDamagePiece) ShowDamage();
}

void ArchiveSession::ShowDamage() {
  if (damageShown_.empty()) return;
  PutText(stderr, damageShown_);
  damageShown_.clear();
}

ArchiveSession::~ArchiveSession() { ShowDamage(); }

int ArchiveSession::Open(const std::string& file, bool quiet, bool showsComments,
                         const std::function<void(const Member&)>& eachMember) {
  error.clear();
  path_ = file;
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
      if (event.fileEnded) {
        const std::uint64_t size = dos_.Size(first_);
        endsEarlyAt = static_cast<std::uint32_t>(size < kLastPosition ? size : kLastPosition);
        if (showsDamage) Note(file, "the archive ends early, at offset " + std::to_string(*endsEarlyAt));
      }
      break;
    }
    ++memberCount;
    expandedBytes += scan.member().header.expandedSize();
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
  commentsBegun_ = true;
  WalkToNextComment();
  commentsReadable_ = true;
  return true;
}

void ArchiveSession::WalkToNextComment() {
  WalkEvent event;
  while (comments_->WalkOn(event)) Take(event);
}

bool ArchiveSession::CommentTurn(const std::function<void(const std::string&)>& chunk) {
  if (!commentsReadable_) return false;
  ++turnsTaken_;
  if (!comments_->TakeTurn()) return false;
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

void ArchiveSession::ReplayWarnings(const std::function<void(const std::string&)>& line) {
  std::size_t left = warningLines;
  if (left == 0) return;
  auto replay = [&](const WalkEvent& event) {
    const WalkLines lines = LinesOf(event);
    for (int i = 0; i < lines.count && left > 0; ++i, --left) line(LineText(lines.line[i]));
  };
  const OpenedFile again = OpenFile(reader_, path_.c_str());
  if (again.status != Status::Ok) return;
  // The headers, as Open walked them.
  MemberCursor scan(reader_, again.handle, location.start);
  for (;;) {
    const WalkEvent event = scan.Next();
    replay(event);
    if (event.event != Event::Damage && event.event != Event::Member) break;
  }
  // The records, turn by turn as far as the comments' walk went.
  if (commentsBegun_) {
    CommentTurns turns(reader_, again.handle, scan.RecordsStart());
    WalkEvent event;
    while (turns.WalkOn(event)) replay(event);
    for (std::size_t turn = 0; turn < turnsTaken_ && left > 0; ++turn) {
      if (!turns.TakeTurn()) continue;
      bool failed = false;
      for (;;) {
        const CommentTurns::TextChunk text = turns.ReadText(reader_.memory.inputBuffer);
        if (text.status == Status::End) break;
        if (text.status == Status::Fatal) {
          WalkEvent readFailed;
          readFailed.event = Event::ReadFailed;
          readFailed.dosCode = text.dosCode;
          replay(readFailed);
          failed = true;
          break;
        }
      }
      if (failed) break;
      while (turns.WalkOn(event)) replay(event);
    }
  }
  dos_.Close(again.handle);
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

void WriteArchiveHead(JsonWriter& json, const std::string& file, const ArchiveSession& session, int status) {
  json.BeginObject().Key("file").Text(ArgumentText(file));
  if (!session.error.empty()) {
    json.Key("error").Text(session.error).Key("status").Number(static_cast<std::uint64_t>(status)).EndObject();
    return;
  }
  json.Key("kind").Text(ArchiveKindName(session.location.kind)).Key("offset").Number(session.location.start);
  json.Key("endsEarlyAt");
  if (session.endsEarlyAt) {
    json.Number(*session.endsEarlyAt);
  } else {
    json.Null();
  }
}

void WriteWarnings(JsonWriter& json, ArchiveSession& session) {
  json.BeginArray();
  session.ReplayWarnings([&](const std::string& warning) { json.Bytes(warning); });
  json.EndArray();
}

}  // namespace tavo::tool
