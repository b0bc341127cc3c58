// The memory the reader expands in, taken through the Dos interface as the
// extractor takes it.
#include "reader/reader.h"

namespace tavo {

namespace {

constexpr std::uint16_t kKeepFreeParagraphs = 375;  // 6000 bytes
constexpr std::uint16_t kMinBufferParagraphs = 64;  // 1024 bytes

}  // namespace

std::span<std::uint8_t> TakeBuffer(Dos& dos, std::uint16_t divisor) {
  // Asking for 0xFFFF paragraphs always fails and tells the largest block.
  BlockResult probe = dos.Allocate(0xFFFF);
  std::uint16_t largest = probe.block != nullptr ? 0xFFFF : probe.largestFree;
  std::uint16_t q = static_cast<std::uint16_t>(largest / divisor);
  if (q < kKeepFreeParagraphs) return {};
  q = static_cast<std::uint16_t>((q - kKeepFreeParagraphs) & ~31u);
  if (q < kMinBufferParagraphs) return {};
  if (q > kLargestBufferParagraphs) q = kLargestBufferParagraphs;
  BlockResult r = dos.Allocate(q);
  if (r.block == nullptr) return {};
  return {r.block, static_cast<std::size_t>(q) * 16};
}

Status TakeMemory(Reader& reader) {
  Expansion& memory = reader.memory;
  BlockResult work = reader.dos.Allocate(static_cast<std::uint16_t>(kWorkAreaParagraphs));
  if (work.block == nullptr) return Status::Fatal;
  memory.workArea = {work.block, kWorkAreaSize};
  const std::span<std::uint8_t> lent = reader.dos.LentMemory();
  if (lent.size() < kLentMemorySize) return Status::Fatal;
  memory.lent = lent;
  memory.inputBuffer = TakeBuffer(reader.dos, 2);
  if (memory.inputBuffer.empty()) return Status::Fatal;
  memory.outputBuffer = TakeBuffer(reader.dos, 1);
  if (memory.outputBuffer.empty()) return Status::Fatal;
  return Status::Ok;
}

}  // namespace tavo
