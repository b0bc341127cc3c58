#include "archive_session.h"

#include "archive/pe_image.h"
#include "archive/trailer.h"
#include "driver/extract_member.h"
#include "expand/block_pump.h"
#include "platform/console.h"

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

ArchiveSession::ArchiveSession(ToolDos& dos) : dos_(dos), ctx_(dos, stub_) {}

void ArchiveSession::Take(const WalkStep& step) {
  // The extractor's lines for the step, in its order.
  std::string after;
  if (step.end == WalkEnd::ReadFailed) {
    after = DosErrorText(step.dosCode);
  } else if (step.resynced) {
    after = kMsgSkipped + std::to_string(step.skipped) + kMsgBytes;
  }
  if (step.damaged) {
    warnings.AddStep(kMsgBadHeader, after.empty() ? nullptr : &after);
  } else if (!after.empty()) {
    warnings.AddStep(after);
  }
  walkExitCode = std::max(walkExitCode, step.exitClass());
}

bool ArchiveSession::Open(const std::string& path) {
  BlockResult work = dos_.Allocate(static_cast<std::uint16_t>(kWorkAreaParagraphs));
  BlockResult in = dos_.Allocate(kBufferParagraphs);
  BlockResult out = dos_.Allocate(kBufferParagraphs);
  const std::span<std::uint8_t> lent = dos_.LentMemory();
  if (work.block == nullptr || in.block == nullptr || out.block == nullptr || lent.size() < kLentMemorySize) {
    walkExitCode = kExitNoMemory;
    return false;
  }
  ctx_.expansion.workArea = {work.block, kWorkAreaSize};
  ctx_.expansion.lent = lent;
  ctx_.expansion.inputBuffer = {in.block, std::size_t{kBufferParagraphs} * 16};
  ctx_.expansion.outputBuffer = {out.block, std::size_t{kBufferParagraphs} * 16};

  HandleResult first = dos_.Open(path.c_str());
  if (first.handle == kNoHandle) {
    openError = first.error;
    return false;
  }
  ctx_.walk.memberHandle = first.handle;
  path_ = path;
  location = LocateArchive(dos_, ctx_.walk.memberHandle);
  if (location.error != 0) {
    openError = location.error;
    return false;
  }
  if (location.kind == ArchiveKind::NotFound) return false;
  stub_.archiveStart = location.start;
  dos_.EndReadsAt(ctx_.walk.memberHandle, ArchiveDataEnd(dos_, ctx_.walk.memberHandle, location.start));

  // The walk over the headers, as the extractor's scanning pass makes it,
  // but with the damage kept for the tool's warnings.
  dos_.Seek(ctx_.walk.memberHandle, SeekFrom::Start, location.start);
  for (;;) {
    const WalkStep step = ReadMemberHeader(dos_, ctx_.walk, ctx_.expansion.inputBuffer);
    Take(step);
    if (step.end != WalkEnd::Found) {
      endMarkerSeen = step.end == WalkEnd::Ended;
      break;
    }
    MemberEntry entry;
    entry.header = ctx_.walk.header;
    entry.headerPosition = ctx_.walk.pastMarkPosition - 1;
    entry.dataPosition = TellPosition(ctx_.dos, ctx_.walk.memberHandle);
    char name[kNameFieldSize + 1];
    ctx_.walk.header.CopyName(name);
    entry.name = name;
    members.push_back(entry);
    dos_.Seek(ctx_.walk.memberHandle, SeekFrom::Start,
              PositionPlus(ctx_.walk.pastMarkPosition, ctx_.walk.header.compressedSize() + (kHeaderSize - 1)));
  }
  return true;
}

bool ArchiveSession::BeginComments() {
  // After a read failure the walk stopped short of the records; damage it
  // passed over (status 1) does not keep the comments from being read.
  if (walkExitCode >= kExitDosError) return false;
  // The trailing records, walked on a second handle, turn by turn as the
  // extractor walks them.
  HandleResult second = dos_.Open(path_.c_str());
  if (second.handle == kNoHandle) {
    openError = second.error;
    return false;
  }
  ctx_.walk.trailerHandle = second.handle;
  dos_.Seek(ctx_.walk.trailerHandle, SeekFrom::Start, PositionPlus(ctx_.walk.pastMarkPosition, 1));
  ctx_.walk.commentCounter = 0;
  WalkToNextComment();
  commentsReadable_ = true;
  return true;
}

void ArchiveSession::WalkToNextComment() {
  WalkStep step;
  do {
    step = ReadTrailerStep(dos_, ctx_.walk, ctx_.expansion.inputBuffer);
    Take(step);
  } while (step.end == WalkEnd::Onward);
}

bool ArchiveSession::CommentTurn(const std::function<void(const std::string&)>& chunk) {
  if (!commentsReadable_ || !TakeCommentTurn(ctx_.walk)) return false;
  CommentChunks chunks{chunk, {}};
  const std::uint16_t error = ReadCommentText(
      dos_, ctx_.walk, ctx_.expansion.inputBuffer,
      [](void* context, const std::uint8_t* bytes, std::size_t count) {
        static_cast<CommentChunks*>(context)->Add(bytes, count);
      },
      &chunks);
  chunks.Finish();
  if (error != 0) {
    WalkStep failed;
    failed.end = WalkEnd::ReadFailed;
    failed.dosCode = error;
    Take(failed);
    commentsReadable_ = false;
    return true;
  }
  WalkToNextComment();
  return true;
}

void ArchiveSession::PassOverRecords() {
  if (!BeginComments()) return;
  for (std::size_t turn = 0; turn <= members.size(); ++turn) CommentTurn([](const std::string&) {});
}

ExpandOutcome ArchiveSession::Expand(const MemberEntry& member, Handle output) {
  ExpandOutcome outcome;
  ctx_.walk.header = member.header;
  if (!ToolReadsMethod(member.header.method())) {
    outcome.result = {MemberOutcome::UnsupportedMethod, 0, member.header.method()};
    return outcome;
  }
  dos_.Seek(ctx_.walk.memberHandle, SeekFrom::Start, member.dataPosition);
  dos_.BeginProgress(member.name, member.header.expandedSize());
  outcome.result = ExpandMember(ctx_.console, ctx_.expansion,
                                ExpansionOf(member.header, member.name.c_str(), ctx_.walk.memberHandle, output));
  dos_.EndProgress();
  dos_.ClearConsole();
  return outcome;
}

ExpandOutcome ArchiveSession::Extract(const MemberEntry& member, bool overwriteAll) {
  ExpandOutcome outcome;
  ctx_.walk.header = member.header;
  ctx_.overwriteAll = overwriteAll ? 1 : 0;
  ctx_.destPrefix[0] = '\0';
  dos_.Seek(ctx_.walk.memberHandle, SeekFrom::Start, member.dataPosition);
  dos_.BeginProgress(member.name, member.header.expandedSize());
  outcome.result = ExtractMember(ctx_);
  dos_.EndProgress();
  dos_.ClearConsole();
  return outcome;
}

}  // namespace tavo::tool
