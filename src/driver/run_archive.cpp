/*
 * Takes the run's memory, then goes through the archive in the program's own file twice. ScanPass
 * hops from header to header without expanding, to reach and read the trailing records behind the
 * members; RunArchive's loop then extracts member by member. Both passes share ctx.walk and the
 * input buffer.
 */
#include "driver/run_archive.h"

#include "archive/member_header.h"
#include "archive/trailer.h"
#include "driver/extract_member.h"
#include "driver/run_context.h"
#include "platform/console.h"

namespace tavo {

namespace {

constexpr std::uint16_t kKeepFreeParagraphs = 375;  // 6000 bytes
constexpr std::uint16_t kMinBufferParagraphs = 64;  // 1024 bytes

}  // namespace

std::span<std::uint8_t> AllocateBuffer(RunContext& ctx, std::uint16_t divisor) {
  // Asking for 0xFFFF paragraphs always fails and tells the largest block.
  BlockResult probe = ctx.dos.Allocate(0xFFFF);
  std::uint16_t largest = probe.block != nullptr ? 0xFFFF : probe.largestFree;
  std::uint16_t q = static_cast<std::uint16_t>(largest / divisor);
  if (q >= kKeepFreeParagraphs) {
    // The test above keeps a q below 375 from wrapping to a huge count. With 4000 paragraphs free
    // and divisor 2, 2000 - 375 = 1625 is cut to 1600, a multiple of 32 paragraphs: a buffer of
    // 25600 bytes.
    q = static_cast<std::uint16_t>((q - kKeepFreeParagraphs) & ~31u);
    if (q >= kMinBufferParagraphs) {
      if (q > kLargestBufferParagraphs) q = kLargestBufferParagraphs;
      BlockResult r = ctx.dos.Allocate(q);
      if (r.block != nullptr) return {r.block, static_cast<std::size_t>(q) * 16};
    }
  }
  ReportNoMemory(ctx.console);
  return {};
}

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

void ScanPass(RunContext& ctx) {
  ctx.quietScan = 1;
  for (;;) {
    const WalkStep step = ReadMemberHeader(ctx.dos, ctx.walk, ctx.expansion.inputBuffer);
    ReportWalkStep(ctx.console, step, ctx.quietScan != 0);
    if (step.end != WalkEnd::Found) break;
    // The header's first byte + 29 + the compressed size.
    ctx.dos.Seek(ctx.walk.memberHandle, SeekFrom::Start,
                 PositionPlus(ctx.walk.pastMarkPosition, ctx.walk.header.compressedSize() + (kHeaderSize - 1)));
  }
  ctx.quietScan = 0;
  // The scan's handle passes to the trailer, so RunArchive must open the file again for its own
  // pass.
  ctx.walk.trailerHandle = ctx.walk.memberHandle;
  // pastMarkPosition lies behind the end marker's 0x1A; one more byte skips its 0x00.
  ctx.dos.Seek(ctx.walk.trailerHandle, SeekFrom::Start, PositionPlus(ctx.walk.pastMarkPosition, 1));
  ctx.walk.commentCounter = 0;
  ReadTrailer(ctx.console, ctx.walk, ctx.expansion.inputBuffer, false);
  PrintPendingComment(ctx.console, ctx.walk, ctx.expansion.inputBuffer, false);
}

void RunArchive(RunContext& ctx) {
  BlockResult work = ctx.dos.Allocate(static_cast<std::uint16_t>(kWorkAreaParagraphs));
  if (work.block == nullptr) {
    ReportNoMemory(ctx.console);
    return;
  }
  ctx.expansion.workArea = {work.block, kWorkAreaSize};
  const std::span<std::uint8_t> lent = ctx.dos.LentMemory();
  if (lent.size() < kLentMemorySize) {
    ReportNoMemory(ctx.console);
    return;
  }
  ctx.expansion.lent = lent;
  // Works from half of the free memory, so that the output buffer, sized from all that is then
  // left, still finds room.
  ctx.expansion.inputBuffer = AllocateBuffer(ctx, 2);
  if (ctx.expansion.inputBuffer.empty()) return;
  ctx.expansion.outputBuffer = AllocateBuffer(ctx, 1);
  if (ctx.expansion.outputBuffer.empty()) return;
  ctx.console.showProgress = ctx.dos.ConsoleShowsProgress();

  const char* path = LocateOwnFile(ctx);
  ctx.walk.memberHandle = OpenForReading(ctx.console, path);
  if (ctx.walk.memberHandle == kNoHandle) return;
  ctx.dos.Seek(ctx.walk.memberHandle, SeekFrom::Start, ctx.stub.archiveStart);
  ScanPass(ctx);

  ctx.walk.memberHandle = OpenForReading(ctx.console, path);
  if (ctx.walk.memberHandle == kNoHandle) return;
  std::uint32_t next = ctx.stub.archiveStart;
  for (;;) {
    // The position was worked out before the last member was expanded, so it holds wherever that
    // member left the handle.
    ctx.dos.Seek(ctx.walk.memberHandle, SeekFrom::Start, next);
    const WalkStep step = ReadMemberHeader(ctx.dos, ctx.walk, ctx.expansion.inputBuffer);
    ReportWalkStep(ctx.console, step, ctx.quietScan != 0);
    if (step.end != WalkEnd::Found) return;
    PrintPendingComment(ctx.console, ctx.walk, ctx.expansion.inputBuffer, false);
    // The member's data starts right behind its header, also when the header
    // was found by resynchronisation.
    next = PositionPlus(TellPosition(ctx.dos, ctx.walk.memberHandle), ctx.walk.header.compressedSize());
    ExtractMember(ctx);
    // ExtractMember's result is not looked at: a member's failure ends the run only through an
    // exit code this high.
    if (ctx.console.exitCode >= kExitNoMemory) return;
  }
}

}  // namespace tavo
