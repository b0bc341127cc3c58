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

void RefuseMember(RunContext& ctx, const char* name, const char* why) {
  PrintString(ctx, kMsgNotExtracted);
  PrintString(ctx, name);
  PrintLine(ctx, why);
  RaiseExitCode(ctx, kExitDamaged);
}

}  // namespace

void ExtractMember(RunContext& ctx) {
  const MemberHeader& header = ctx.header;
  if (!MethodSupported(header.method())) {
    PrintString(ctx, kMsgCompressionType);
    PrintDecimal(ctx, header.method());
    PrintLine(ctx, kMsgNotSupported);
    RaiseExitCode(ctx, kExitDamaged);  // a member left out is a failure of the run
    return;
  }

  // The member's name comes from the archive: it may only ever name a file
  // directly inside the destination.
  char name[kNameFieldSize + 1];
  const std::uint16_t nameLength = header.CopyName(name);
  if (!MemberNameIsSafe(name) || ctx.dos.NameIsUnsafeOnHost(name)) {
    RefuseMember(ctx, name, kMsgUnsafeName);
    return;
  }
  char path[kPathBufferSize];
  std::uint16_t length = 0;
  while (ctx.destPrefix[length] != '\0') {
    path[length] = ctx.destPrefix[length];
    ++length;
  }
  if (length + nameLength >= kPathBufferSize) {
    RefuseMember(ctx, name, kMsgPathTooLong);
    return;
  }
  for (std::uint16_t i = 0; i <= nameLength; ++i) path[length + i] = name[i];

  if (ctx.dos.FileExists(path) && !ctx.overwriteAll) {
    PrintString(ctx, path);
    PrintString(ctx, kMsgExists);
    if (!AskYesNo(ctx)) return;
  }

  const Handle handle = CreateOutputFile(ctx, path);
  if (handle == kNoHandle) return;
  ctx.outputHandle = handle;
  const bool expanded = ExpandMember(ctx);
  ctx.dos.SetFileDateTime(handle, header.time(), header.date());
  // The new file replaces the old one only once its CRC has matched; after
  // a failure whatever stood at the path before is left as it was.
  if (expanded) {
    if (std::uint16_t error = ctx.dos.Publish(handle)) ReportDosError(ctx, error);
  } else {
    ctx.dos.Discard(handle);
  }
  ctx.outputHandle = kNoHandle;
}

}  // namespace tavo
