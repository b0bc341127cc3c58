#include "archive_session.h"

#include "archive/pe_image.h"
#include "expand/block_pump.h"

#include <algorithm>

namespace tavo::tool {

namespace {

constexpr std::uint16_t kBufferParagraphs = kLargestBufferParagraphs;

// Gathers comment text into chunks of about `kChunk` bytes for the caller;
// a CR at a chunk's edge waits for the next byte, so that a line break never
// falls between two chunks.
struct CommentChunks {
  static constexpr std::size_t kChunk = std::size_t{1} << 16;
  const std::function<void(const std::string&)>& chunk;
  std::string pending;

  void Add(const std::uint8_t* bytes, std::size_t count) {
    pending.append(reinterpret_cast<const char*>(bytes), count);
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

}  // namespace

std::string ExpandOutcome::message() const {
  switch (result.outcome) {
    case MemberOutcome::Extracted:
    case MemberOutcome::Declined:
      return {};
    case MemberOutcome::UnsupportedMethod:
      return "storage method " + std::to_string(result.detail) + " not supported";
    case MemberOutcome::UnsafeName:
      return "the name would leave the destination";
    case MemberOutcome::PathTooLong:
      return "the output path is too long";
    case MemberOutcome::CreateFailed:
      return result.dosCode < 6 ? "could not create the file" : DosErrorText(result.dosCode);
    case MemberOutcome::Damaged:
      return kMsgCrcMismatch;
    case MemberOutcome::TooManyBits:
      return kMsgTooManyBits + std::to_string(result.detail) + ")";
    case MemberOutcome::DosError:
      return DosErrorText(result.dosCode);
  }
  return {};
}

std::uint32_t WarningLog::Intern(const std::string& text) {
  const auto [it, added] = ids_.try_emplace(text, static_cast<std::uint32_t>(texts_.size()));
  if (added) texts_.push_back(text);
  return it->second;
}

void WarningLog::AddStep(const std::string& first, const std::string* second) {
  const std::uint32_t a = Intern(first);
  const std::uint32_t b = second == nullptr ? kNoLine : Intern(*second);
  lines_ += second == nullptr ? 1 : 2;
  if (!runs_.empty() && runs_.back().first == a && runs_.back().second == b && runs_.back().count < kNoLine) {
    ++runs_.back().count;
    return;
  }
  runs_.push_back(Run{a, b, 1});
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

ArchiveSession::ArchiveSession(ToolDos& dos) : dos_(dos), reader_(dos), console_(dos) {}

void ArchiveSession::Take(const WalkEvent& event) {
  // The extractor's lines for the event, in its order.
  const WalkLines lines = LinesOf(event);
  std::string text[2];
  for (int i = 0; i < lines.count; ++i) {
    const WalkLine& line = lines.line[i];
    text[i] = std::string(line.head) + (line.numbered ? std::to_string(line.number) : "") + line.tail;
  }
  if (lines.count > 0) warnings.AddStep(text[0], lines.count > 1 ? &text[1] : nullptr);
  walkExitCode = std::max(walkExitCode, ExitClassOf(event.status()));
}

bool ArchiveSession::Open(const std::string& path) {
  if (TakeMemory(reader_) != Status::Ok) {
    walkExitCode = kExitNoMemory;
    return false;
  }
  const OpenedArchive opened = OpenArchive(reader_, path.c_str());
  location = opened.location;
  if (opened.status == Status::Fatal) {
    openError = opened.dosCode;
    return false;
  }
  if (opened.status != Status::Ok) return false;
  path_ = path;
  dos_.EndReadsAt(opened.handle, ArchiveDataEnd(dos_, opened.handle, location.start));

  // The walk over the headers, as the extractor's scanning pass makes it,
  // but with the damage kept for the tool's warnings.
  MemberCursor cursor(reader_, opened.handle, location.start);
  for (;;) {
    const WalkEvent event = cursor.Next();
    Take(event);
    if (event.event == Event::Damage) continue;
    if (event.event != Event::Member) {
      endMarkerSeen = event.event == Event::End && !event.fileEnded;
      break;
    }
    MemberEntry entry;
    entry.member = cursor.member();
    entry.header = cursor.member().header;
    entry.name = cursor.member().name;
    members.push_back(entry);
  }
  recordsStart_ = cursor.RecordsStart();
  return true;
}

bool ArchiveSession::BeginComments() {
  // After a read failure the walk stopped short of the records; damage it
  // passed over (status 1) does not keep the comments from being read.
  if (walkExitCode >= kExitDosError) return false;
  // The trailing records, walked on a second handle, turn by turn as the
  // extractor walks them.
  const OpenedFile second = OpenFile(reader_, path_.c_str());
  if (second.status != Status::Ok) {
    openError = second.dosCode;
    return false;
  }
  comments_.emplace(reader_, second.handle, recordsStart_);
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
    chunks.Add(text.text.data(), text.text.size());
  }
  chunks.Finish();
  WalkToNextComment();
  return true;
}

void ArchiveSession::PassOverRecords() {
  if (!BeginComments()) return;
  for (std::size_t turn = 0; turn <= members.size(); ++turn) CommentTurn([](const std::string&) {});
}

ExpandOutcome ArchiveSession::Expand(const MemberEntry& member, Handle output) {
  ExpandOutcome outcome;
  if (!ToolReadsMethod(member.header.method())) {
    outcome.result = {MemberOutcome::UnsupportedMethod, 0, member.header.method()};
    return outcome;
  }
  dos_.BeginProgress(member.name, member.header.expandedSize());
  FileOutput file{&dos_, output};
  outcome.result = tavo::Expand(reader_, member.member, ToFile(file), ExtractorHooks(console_));
  dos_.EndProgress();
  dos_.ClearConsole();
  return outcome;
}

ExpandOutcome ArchiveSession::Extract(const MemberEntry& member, bool overwriteAll) {
  ExpandOutcome outcome;
  char path[4096];
  const Destination to{dos_, "", path, overwriteAll ? Existing::Replace : Existing::Ask};
  dos_.BeginProgress(member.name, member.header.expandedSize());
  outcome.result = tavo::Extract(reader_, member.member, to, ExtractorHooks(console_));
  dos_.EndProgress();
  dos_.ClearConsole();
  return outcome;
}

}  // namespace tavo::tool
