#include "driver/extract_member.h"

#include "driver/run_context.h"
#include "expand/block_pump.h"
#include "platform/console.h"

namespace tavo {

bool MemberNameIsSafe(const char* name) {
  if (name[0] == '\0') return false;
  if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) return false;
  for (const char* p = name; *p != '\0'; ++p)
    if (*p == '/' || *p == '\\' || *p == ':') return false;
  return true;
}

namespace {

// Everything up to the output file: the method, the name, the path, the
// question and the create. Gives Extracted with `handle` open on the staged
// file, or what stopped the member.
MemberResult OpenMember(RunContext& ctx, char (&path)[kPathBufferSize], Handle& handle) {
  const MemberHeader& header = ctx.walk.header;
  if (!MethodSupported(header.method())) return {MemberOutcome::UnsupportedMethod, 0, header.method()};

  // The member's name comes from the archive: it may only ever name a file
  // directly inside the destination.
  char name[kNameFieldSize + 1];
  const std::uint16_t nameLength = header.CopyName(name);
  if (!MemberNameIsSafe(name) || ctx.dos.NameIsUnsafeOnHost(name)) return {MemberOutcome::UnsafeName, 0, 0};
  std::uint16_t length = 0;
  while (ctx.destPrefix[length] != '\0') {
    path[length] = ctx.destPrefix[length];
    ++length;
  }
  if (length + nameLength >= kPathBufferSize) return {MemberOutcome::PathTooLong, 0, 0};
  for (std::uint16_t i = 0; i <= nameLength; ++i) path[length + i] = name[i];

  if (ctx.dos.FileExists(path) && !ctx.overwriteAll) {
    PrintString(ctx.console, path);
    PrintString(ctx.console, kMsgExists);
    if (!AskYesNo(ctx.console)) return {MemberOutcome::Declined, 0, 0};
  }

  const HandleResult created = ctx.dos.CreateStaged(path);
  if (created.handle == kNoHandle) return {MemberOutcome::CreateFailed, created.error, 0};
  handle = created.handle;
  return {};
}

}  // namespace

MemberResult ExtractMember(RunContext& ctx) {
  char name[kNameFieldSize + 1];
  ctx.walk.header.CopyName(name);
  char path[kPathBufferSize];
  path[0] = '\0';
  Handle handle = kNoHandle;
  MemberResult result = OpenMember(ctx, path, handle);
  if (handle == kNoHandle) {
    ReportMember(ctx.console, result, name, path);
    return result;
  }
  result = ExpandMember(ctx.console, ctx.expansion, ExpansionOf(ctx.walk.header, name, ctx.walk.memberHandle, handle));
  ctx.dos.SetFileDateTime(handle, ctx.walk.header.time(), ctx.walk.header.date());
  // The new file replaces the old one only once its CRC has matched; after
  // a failure whatever stood at the path before is left as it was.
  if (!result.ok()) {
    ReportMember(ctx.console, result, name, path);
    ctx.dos.Discard(handle);
    return result;
  }
  // "Finished." once the file stands at its name. A file system that will
  // not put it there (an old file of another user in a sticky directory)
  // has refused the file as a failed create does.
  if (std::uint16_t error = ctx.dos.Publish(handle)) result = {MemberOutcome::CreateFailed, error, 0};
  ReportMember(ctx.console, result, name, path);
  return result;
}

}  // namespace tavo
