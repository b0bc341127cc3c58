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
constexpr std::uint16_t kMaxBufferParagraphs = 4064;  // 65024 bytes

}  // namespace

std::span<std::uint8_t> AllocateBuffer(RunContext& ctx, std::uint16_t divisor) {
  // Asking for 0xFFFF paragraphs always fails and tells the largest block.
  BlockResult probe = ctx.dos.Allocate(0xFFFF);
  std::uint16_t largest = probe.block != nullptr ? 0xFFFF : probe.largestFree;
  std::uint16_t q = static_cast<std::uint16_t>(largest / divisor);
  if (q >= kKeepFreeParagraphs) {
    q = static_cast<std::uint16_t>((q - kKeepFreeParagraphs) & ~31u);
    if (q >= kMinBufferParagraphs) {
      if (q > kMaxBufferParagraphs) q = kMaxBufferParagraphs;
      BlockResult r = ctx.dos.Allocate(q);
      if (r.block != nullptr) return {r.block, static_cast<std::size_t>(q) * 16};
    }
  }
  ReportNoMemory(ctx);
  return {};
}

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

void ScanPass(RunContext& ctx) {
  ctx.quietScan = 1;
  for (;;) {
    const WalkStep step = ReadMemberHeader(ctx);
    ReportWalkStep(ctx, step);
    if (step.end != WalkEnd::Found) break;
    // The header's first byte + 29 + the compressed size.
    ctx.dos.Seek(ctx.memberHandle, SeekFrom::Start,
                 PositionPlus(ctx.pastMarkPosition, ctx.header.compressedSize() + (kHeaderSize - 1)));
  }
  ctx.quietScan = 0;
  ctx.trailerHandle = ctx.memberHandle;
  ctx.dos.Seek(ctx.trailerHandle, SeekFrom::Start, PositionPlus(ctx.pastMarkPosition, 1));
  ctx.commentCounter = 0;
  ReadTrailer(ctx);
  PrintPendingComment(ctx);
}

void RunArchive(RunContext& ctx) {
  BlockResult work = ctx.dos.Allocate(static_cast<std::uint16_t>(kWorkAreaParagraphs));
  if (work.block == nullptr) {
    ReportNoMemory(ctx);
    return;
  }
  ctx.workArea = {work.block, kWorkAreaSize};
  ctx.inputBuffer = AllocateBuffer(ctx, 2);
  if (ctx.inputBuffer.empty()) return;
  ctx.outputBuffer = AllocateBuffer(ctx, 1);
  if (ctx.outputBuffer.empty()) return;
  ctx.showProgress = ctx.dos.ConsoleShowsProgress();

  const char* path = LocateOwnFile(ctx);
  ctx.memberHandle = OpenForReading(ctx, path);
  if (ctx.memberHandle == kNoHandle) return;
  ctx.dos.Seek(ctx.memberHandle, SeekFrom::Start, ctx.stub.archiveStart);
  ScanPass(ctx);

  ctx.memberHandle = OpenForReading(ctx, path);
  if (ctx.memberHandle == kNoHandle) return;
  std::uint32_t next = ctx.stub.archiveStart;
  for (;;) {
    ctx.dos.Seek(ctx.memberHandle, SeekFrom::Start, next);
    const WalkStep step = ReadMemberHeader(ctx);
    ReportWalkStep(ctx, step);
    if (step.end != WalkEnd::Found) return;
    PrintPendingComment(ctx);
    // The member's data starts right behind its header, also when the header
    // was found by resynchronisation.
    next = PositionPlus(TellPosition(ctx, ctx.memberHandle), ctx.header.compressedSize());
    ExtractMember(ctx);
    if (ctx.exitCode >= kExitNoMemory) return;
  }
}

}  // namespace tavo
