#include "archive_session.h"

#include "archive/trailer.h"
#include "driver/extract_member.h"
#include "expand/block_pump.h"
#include "platform/console.h"

#include <algorithm>

namespace tavo::tool {

namespace {

constexpr std::uint16_t kBufferParagraphs = 4064;  // 65024 bytes, the largest the core uses

// Splits captured console text into its lines, CR LF or LF ended.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  for (char c : text) {
    if (c == '\n') {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      lines.push_back(line);
      line.clear();
    } else {
      line.push_back(c);
    }
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

}  // namespace

std::string FailureText(const std::string& console) {
  std::string text = console;
  if (text.rfind(kMsgExpanding, 0) == 0) {
    // "Expanding NAME " then the closing text.
    const std::size_t blank = text.find(' ', sizeof kMsgExpanding - 1);
    text = blank == std::string::npos ? std::string() : text.substr(blank + 1);
  }
  std::string out;
  for (const std::string& line : Lines(text)) {
    if (line.empty()) continue;
    if (!out.empty()) out += "; ";
    out += line;
  }
  return out;
}

ArchiveSession::ArchiveSession(ToolDos& dos) : dos_(dos), ctx_(dos, stub_) {}

void ArchiveSession::TakeWarnings(std::string text) {
  for (std::string& line : Lines(text))
    if (!line.empty()) warnings.push_back(std::move(line));
}

bool ArchiveSession::Open(const std::string& path) {
  BlockResult work = dos_.Allocate(static_cast<std::uint16_t>(kWorkAreaParagraphs));
  BlockResult in = dos_.Allocate(kBufferParagraphs);
  BlockResult out = dos_.Allocate(kBufferParagraphs);
  if (work.block == nullptr || in.block == nullptr || out.block == nullptr) {
    walkExitCode = kExitNoMemory;
    return false;
  }
  ctx_.workArea = {work.block, kWorkAreaSize};
  ctx_.inputBuffer = {in.block, std::size_t{kBufferParagraphs} * 16};
  ctx_.outputBuffer = {out.block, std::size_t{kBufferParagraphs} * 16};

  HandleResult first = dos_.Open(path.c_str());
  if (first.handle == kNoHandle) {
    openError = first.error;
    return false;
  }
  ctx_.memberHandle = first.handle;
  path_ = path;
  location = LocateArchive(dos_, ctx_.memberHandle);
  if (location.error != 0) {
    openError = location.error;
    return false;
  }
  if (location.kind == ArchiveKind::NotFound) return false;
  stub_.archiveStart = location.start;

  // The walk over the headers, as the extractor's scanning pass makes it,
  // but with the damage reports kept for the tool's warnings.
  dos_.ClearConsole();
  ctx_.quietScan = 0;
  dos_.Seek(ctx_.memberHandle, SeekFrom::Start, location.start);
  for (;;) {
    if (!ReadMemberHeader(ctx_)) break;
    MemberEntry entry;
    entry.header = ctx_.header;
    entry.headerPosition = ctx_.pastMarkPosition - 1;
    entry.dataPosition = TellPosition(ctx_, ctx_.memberHandle);
    char name[kNameFieldSize + 1];
    ctx_.header.CopyName(name);
    entry.name = name;
    members.push_back(entry);
    dos_.Seek(ctx_.memberHandle, SeekFrom::Start,
              ctx_.pastMarkPosition + ctx_.header.compressedSize() + (kHeaderSize - 1));
  }
  endMarkerSeen = HeaderIsValid(ctx_.header) && ctx_.header.method() == MethodEnd;
  TakeWarnings(dos_.console());
  if (ctx_.exitCode != 0) {
    walkExitCode = ctx_.exitCode;
    return true;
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
  ctx_.trailerHandle = second.handle;
  dos_.Seek(ctx_.trailerHandle, SeekFrom::Start, ctx_.pastMarkPosition + 1);
  ctx_.commentCounter = 0;
  dos_.ClearConsole();
  ReadTrailer(ctx_);
  TakeWarnings(dos_.console());
  dos_.ClearConsole();
  commentsReadable_ = true;
  return true;
}

bool ArchiveSession::CommentTurn(const std::function<void(const std::string&)>& chunk) {
  if (!commentsReadable_ || !TakeCommentTurn(ctx_)) return false;
  dos_.ClearConsole();
  dos_.consoleSink = chunk;
  const bool read = PrintCommentText(ctx_);
  if (read) dos_.FlushConsole();
  dos_.consoleSink = nullptr;
  if (!read) {
    TakeWarnings(dos_.console());  // only the read failure's report is left there
    dos_.ClearConsole();
    commentsReadable_ = false;
    walkExitCode = std::max(walkExitCode, ctx_.exitCode);
    return true;
  }
  dos_.ClearConsole();
  ReadTrailer(ctx_);
  TakeWarnings(dos_.console());
  dos_.ClearConsole();
  walkExitCode = std::max(walkExitCode, ctx_.exitCode);
  return true;
}

ExpandOutcome ArchiveSession::Expand(const MemberEntry& member, Handle output) {
  ExpandOutcome outcome;
  ctx_.exitCode = kExitOk;
  ctx_.header = member.header;
  if (!MethodSupported(member.header.method())) {
    outcome.message = "storage method " + std::to_string(member.header.method()) + " not supported";
    return outcome;
  }
  dos_.Seek(ctx_.memberHandle, SeekFrom::Start, member.dataPosition);
  ctx_.outputHandle = output;
  dos_.ClearConsole();
  dos_.BeginProgress(member.name, member.header.expandedSize());
  outcome.ok = ExpandMember(ctx_);
  dos_.EndProgress();
  ctx_.outputHandle = kNoHandle;
  outcome.exitCode = ctx_.exitCode;
  if (!outcome.ok) outcome.message = FailureText(dos_.console());
  return outcome;
}

ExpandOutcome ArchiveSession::Extract(const MemberEntry& member, bool overwriteAll) {
  ExpandOutcome outcome;
  ctx_.exitCode = kExitOk;
  ctx_.header = member.header;
  ctx_.overwriteAll = overwriteAll ? 1 : 0;
  ctx_.destPrefix[0] = '\0';
  dos_.Seek(ctx_.memberHandle, SeekFrom::Start, member.dataPosition);
  dos_.ClearConsole();
  dos_.stagedCreates = 0;
  dos_.publishes = 0;
  dos_.questions = 0;
  dos_.BeginProgress(member.name, member.header.expandedSize());
  ExtractMember(ctx_);
  dos_.EndProgress();
  outcome.exitCode = ctx_.exitCode;
  outcome.ok = dos_.publishes == 1 && ctx_.exitCode == kExitOk;
  if (!outcome.ok) outcome.message = FailureText(dos_.console());
  return outcome;
}

}  // namespace tavo::tool
