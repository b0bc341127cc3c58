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
  // DOS before version 3 puts no program path behind the environment, so the stub's fixed name has
  // to serve.
  if (ctx.dos.DosMajorVersion() < 3 || ctx.stub.environment == nullptr) return ctx.stub.fallbackName;
  // Skip the environment strings up to the empty one, then the 16-bit count;
  // the program's full path follows.
  const std::uint8_t* p = ctx.stub.environment;
  while (*p != 0) {
    while (*p != 0) ++p;
    ++p;
  }
  // Here p stands on the empty string's NUL: 1 steps over it, 2 over the count.
  return reinterpret_cast<const char*>(p + 1 + 2);
}

namespace {

// The two passes, with the memory taken and the destination open.
void RunPasses(RunContext& ctx) {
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
  // before it; the members' modes and directories, when the run gives
  // them, are looked up ahead on handles of their own, silently and each
  // only as far as the next member's record: what the run prints is what
  // it would print without them.
  const Handle second = OpenOwnFile(ctx, path);
  if (second == kNoHandle) return;
  Handle third = kNoHandle;
  if (ctx.memberModes && (third = OpenOwnFile(ctx, path)) == kNoHandle) return;
  MemberModes modes(ctx.reader, third, scan.RecordsStart());
  Handle fourth = kNoHandle;
  if (ctx.memberDirectories && (fourth = OpenOwnFile(ctx, path)) == kNoHandle) return;
  DirectoryTurns directories(ctx.reader, fourth, scan.RecordsStart());
  std::uint16_t turn = 0;
  char outputPath[kLongPathBufferSize];
  outputPath[0] = '\0';
  const Destination to{ctx.dos, ctx.destination, ctx.destPrefix,
                       std::span<char>(outputPath, ctx.memberDirectories ? kLongPathBufferSize : kPathBufferSize),
                       ctx.overwriteAll ? Existing::Replace : Existing::Ask};
  const ExpandHooks hooks = ExtractorHooks(ctx.console);
  MemberCursor members(ctx.reader, second, ctx.stub.archiveStart);
  bool everyOne = true;
  for (;;) {
    const WalkEvent event = members.Next();
    ReportWalkEvent(ctx.console, event, false);
    if (event.event == Event::Damage) {
      everyOne = false;
      continue;
    }
    if (event.event != Event::Member) {
      ctx.everyMemberExtracted = everyOne && event.event == Event::End;
      return;
    }
    CommentTurn(ctx, comments);
    const Member& member = members.member();
    MemberAttributes attributes;
    ++turn;
    if (ctx.memberModes) attributes.hasMode = modes.ModeOf(turn, attributes.mode);
    if (ctx.memberDirectories) attributes.directory = &directories.TakeTurn();
    const MemberResult result = Extract(ctx.reader, member, to, hooks, Damaged::Dropped, attributes);
    ReportMember(ctx.console, result, member.name, outputPath);
    if (!result.ok()) everyOne = false;
    if (ctx.console.exitCode >= kExitNoMemory) return;
  }
}

}  // namespace

void RunArchive(RunContext& ctx) {
  if (TakeMemory(ctx.reader) != Status::Ok) {
    ReportNoMemory(ctx.console);
    return;
  }
  // The destination, looked up by its path once, before any member: every
  // file and directory of the run is made inside it. One that is missing is
  // refused here, once, instead of failing every member.
  const HandleResult destination = ctx.dos.OpenDestination(ctx.destPrefix);
  if (destination.handle == kNoHandle) {
    ReportDestinationFailure(ctx.console, destination.error, ctx.destPrefix);
    return;
  }
  // It stays open for the command run after extraction, which starts in
  // it; StartUp closes it.
  ctx.destination = destination.handle;
  RunPasses(ctx);
}

void RunStampedCommand(RunContext& ctx) {
  if (!ctx.runCommand) return;
  if (!ctx.everyMemberExtracted || ctx.console.exitCode != kExitOk) {
    PrintLine(ctx.console, kMsgNotRun);
    return;
  }
  // The command's bytes stand right before the archive.
  const std::uint16_t length = ctx.stub.commandLength;
  const std::span<std::uint8_t> buffer = ctx.reader.memory.inputBuffer;
  const Handle own = OpenOwnFile(ctx, LocateOwnFile(ctx));
  if (own == kNoHandle) return;
  bool sound = length <= kLongestCommand && length < buffer.size() && ctx.stub.archiveStart >= length;
  if (sound) {
    ctx.dos.Seek(own, SeekFrom::Start, ctx.stub.archiveStart - length);
    const CountResult r = ctx.dos.Read(own, buffer.first(length));
    if (r.error != 0) {
      ReportDosError(ctx.console, r.error);
      return;
    }
    sound = r.count == length;
    for (std::uint16_t i = 0; sound && i < length; ++i) sound = buffer[i] >= 0x20 && buffer[i] <= 0x7E;
  }
  if (!sound) {
    PrintLine(ctx.console, kMsgCommandDamaged);
    RaiseExitCode(ctx.console, kExitDamaged);
    return;
  }
  buffer[length] = 0;
  const char* command = reinterpret_cast<const char*>(buffer.data());
  PrintString(ctx.console, kMsgRunning);
  PrintLine(ctx.console, command);
  const Dos::CommandResult ran =
      ctx.dos.RunCommand(command, ctx.temporaryDirectory ? "" : ctx.destPrefix,
                         ctx.temporaryDirectory ? kNoHandle : ctx.destination, ctx.commandArgs, ctx.commandArgCount);
  if (!ran.ran) {
    PrintLine(ctx.console, kMsgCouldNotRun);
    ctx.console.exitCode = kExitDosError;
    return;
  }
  ctx.console.exitCode = ran.status;
}

}  // namespace tavo
