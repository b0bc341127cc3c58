#include "driver/run_archive.h"

#include "driver/report.h"
#include "driver/run_context.h"
#include "reader/reader.h"

namespace tavo {

namespace {

// Opens the own file, reporting a failure.
Handle OpenOwnFile(RunContext& ctx, const char* path) {
  const HandleResult opened = ctx.dos.Open(path);
  if (opened.handle == kNoHandle) ReportOpenFailure(ctx.console, opened.error, path);
  return opened.handle;
}

// The walk on to the next comment, each damage and failure reported where
// it is met.
void WalkToNextComment(RunContext& ctx, CommentTurns& comments) {
  WalkEvent event;
  while (comments.WalkOn(event)) ReportWalkEvent(ctx.console, event, false);
}

// Takes the next turn: prints its comment, if one is pending for it, then
// walks on to the next one.
void CommentTurn(RunContext& ctx, CommentTurns& comments) {
  if (!comments.TakeTurn() || !PrintComment(ctx.console, comments, ctx.reader.memory.inputBuffer)) return;
  WalkToNextComment(ctx, comments);
}

}  // namespace

const char* LocateOwnFile(RunContext& ctx) {
  if (ctx.dos.DosMajorVersion() < 3 || ctx.stub.environment == nullptr) return ctx.stub.fallbackName;
  // Skip the environment strings up to the empty one, then the 16-bit count;
  // the program's full path follows.
  const std::uint8_t* p = ctx.stub.environment;
  while (*p != 0) {
    while (*p != 0) ++p;
    ++p;
  }
  return reinterpret_cast<const char*>(p + 1 + 2);
}

void RunArchive(RunContext& ctx) {
  if (TakeMemory(ctx.reader) != Status::Ok) {
    ReportNoMemory(ctx.console);
    return;
  }
  ctx.console.showProgress = ctx.dos.ConsoleShowsProgress();

  // The scanning pass: the headers walked quietly to the end marker; then
  // the same handle walks the trailing records, and the archive comment
  // takes its turn.
  const char* path = LocateOwnFile(ctx);
  const Handle first = OpenOwnFile(ctx, path);
  if (first == kNoHandle) return;
  MemberCursor scan(ctx.reader, first, ctx.stub.archiveStart);
  for (WalkEvent event = scan.Next();; event = scan.Next()) {
    ReportWalkEvent(ctx.console, event, true);
    if (event.event != Event::Member && event.event != Event::Damage) break;
  }
  CommentTurns comments(ctx.reader, first, scan.RecordsStart());
  WalkToNextComment(ctx, comments);
  CommentTurn(ctx, comments);

  // The extraction pass, on a second handle, each member's comment just
  // before it.
  const Handle second = OpenOwnFile(ctx, path);
  if (second == kNoHandle) return;
  char outputPath[kPathBufferSize];
  outputPath[0] = '\0';
  const Destination to{ctx.dos, ctx.destPrefix, outputPath, ctx.overwriteAll ? Existing::Replace : Existing::Ask};
  const ExpandHooks hooks = ExtractorHooks(ctx.console);
  MemberCursor members(ctx.reader, second, ctx.stub.archiveStart);
  for (;;) {
    const WalkEvent event = members.Next();
    ReportWalkEvent(ctx.console, event, false);
    if (event.event == Event::Damage) continue;
    if (event.event != Event::Member) return;
    CommentTurn(ctx, comments);
    const Member& member = members.member();
    const MemberResult result = Extract(ctx.reader, member, to, hooks);
    ReportMember(ctx.console, result, member.name, outputPath);
    if (ctx.console.exitCode >= kExitNoMemory) return;
  }
}

}  // namespace tavo
