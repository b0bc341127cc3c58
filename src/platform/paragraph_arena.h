// Memory blocks in paragraphs of 16 bytes, handed out from an arena that the
// program provides, with the free figure of a 640 KB DOS machine: a request
// that fails reports that figure less what was handed out, not the arena's
// rest, so that the run driver's query sizes its buffers in full and an
// arena sized for them holds exactly that much.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/dos.h"

namespace tavo {

class ParagraphArena {
 public:
  // The free figure before anything is handed out: 640 KB.
  static constexpr std::uint16_t kFreeParagraphs = 0xA000;

  // `bytes` is 16-byte aligned; an empty arena hands out nothing.
  explicit ParagraphArena(std::span<std::uint8_t> bytes) : bytes_(bytes) {}

  BlockResult Allocate(std::uint16_t paragraphs) {
    const std::size_t free = handedOut_ < kFreeParagraphs ? kFreeParagraphs - handedOut_ : 0;
    const std::size_t left = bytes_.size() / 16 - handedOut_;
    if (paragraphs > free || paragraphs > left) return {nullptr, static_cast<std::uint16_t>(free)};
    std::uint8_t* block = bytes_.data() + handedOut_ * 16;
    handedOut_ += paragraphs;
    return {block, 0};
  }

 private:
  std::span<std::uint8_t> bytes_;
  std::size_t handedOut_ = 0;  // paragraphs
};

}  // namespace tavo
