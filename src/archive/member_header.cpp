#include "archive/member_header.h"

#include "driver/run_context.h"
#include "platform/console.h"

namespace tavo {

std::uint16_t MemberHeader::CopyName(char (&out)[kNameFieldSize + 1]) const {
  std::uint16_t n = 0;
  while (n < kNameFieldSize && raw[2 + n] != 0) {
    out[n] = static_cast<char>(raw[2 + n]);
    ++n;
  }
  out[n] = '\0';
  return n;
}

void ClearHeader(MemberHeader& header) {
  header.raw[0] = 0;
  for (int i = 1; i < kHeaderSize; ++i) header.raw[i] = 0xFF;
}

bool HeaderIsValid(const MemberHeader& header) {
  if (header.marker() != kHeaderMarker) return false;
  if (header.method() > MethodLzHuffman) return false;
  if (header.method() == MethodEnd) return true;
  // The compressed size stays below 2^31 and the expanded size's upper word
  // at or below 0x01CA (30,081,023 bytes at most).
  return header.compressedSize() < 0x80000000u && (header.expandedSize() >> 16) <= 0x01CAu;
}

int ScanForMarker(RunContext& ctx, std::uint16_t handle, std::uint8_t marker) {
  // Reads a chunk at a time and seeks back to just past the marker, which
  // leaves the handle where a byte-at-a-time scan would. A chunk whose read
  // fails is scanned again byte by byte, so a failure is reported exactly
  // when a byte-at-a-time scan would meet it.
  std::uint8_t chunk[256];
  std::uint32_t position = TellPosition(ctx, handle);
  bool byteByByte = false;
  for (;;) {
    std::span<std::uint8_t> into(chunk, byteByByte ? 1 : sizeof chunk);
    CountResult r = ctx.dos.Read(handle, into);
    if (r.error != 0) {
      if (!byteByByte) {
        ctx.dos.Seek(handle, SeekFrom::Start, position);
        byteByByte = true;
        continue;
      }
      ReportDosError(ctx, r.error);
      return -1;
    }
    if (r.count == 0) return 0;
    for (std::uint16_t i = 0; i < r.count; ++i) {
      if (chunk[i] == marker) {
        std::uint32_t past = position + i + 1;
        if (!byteByByte || i + 1 != r.count) ctx.dos.Seek(handle, SeekFrom::Start, past);
        return 1;
      }
    }
    position += r.count;
  }
}

bool ReadMemberHeader(RunContext& ctx) {
  MemberHeader& header = ctx.header;
  ctx.pastMarkPosition = TellPosition(ctx, ctx.memberHandle) + 1;
  ClearHeader(header);
  CountResult r = ctx.dos.Read(ctx.memberHandle, std::span<std::uint8_t>(header.raw, kHeaderSize));
  if (r.error != 0) {
    ReportDosError(ctx, r.error);
    return false;
  }
  if (HeaderIsValid(header)) return header.method() != MethodEnd;

  if (!ctx.quietScan) PrintLine(ctx, kMsgBadHeader);
  const std::uint32_t start = ctx.pastMarkPosition;
  ctx.dos.Seek(ctx.memberHandle, SeekFrom::Start, start);
  for (;;) {
    int found = ScanForMarker(ctx, ctx.memberHandle, kHeaderMarker);
    if (found <= 0) return false;
    ctx.pastMarkPosition = TellPosition(ctx, ctx.memberHandle);
    ClearHeader(header);
    header.raw[0] = kHeaderMarker;
    r = ctx.dos.Read(ctx.memberHandle, std::span<std::uint8_t>(header.raw + 1, kHeaderSize - 1));
    if (r.error != 0) {
      ReportDosError(ctx, r.error);
      return false;
    }
    if (HeaderIsValid(header)) break;
    // The next candidate may begin inside the bytes just read.
    ctx.dos.Seek(ctx.memberHandle, SeekFrom::Start, ctx.pastMarkPosition);
  }
  if (!ctx.quietScan) {
    PrintString(ctx, kMsgSkipped);
    PrintDecimal(ctx, ctx.pastMarkPosition - start);
    PrintLine(ctx, kMsgBytes);
  }
  return header.method() != MethodEnd;
}

}  // namespace tavo
