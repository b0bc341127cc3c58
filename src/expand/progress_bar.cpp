/*
 * Draws a progress bar in place: the empty cells go out first, the cursor backs up over them, and
 * full cells overwrite them as the work advances. The caller keeps the count of cells drawn
 * between calls, and it is updated even when the console shows no bar.
 */
#include "expand/progress_bar.h"

#include "platform/console.h"

namespace tavo {

namespace {

void Repeat(Console& console, std::uint8_t byte, std::uint16_t count) {
  for (std::uint16_t i = 0; i < count; ++i) console.dos.WriteChar(byte);
}

}  // namespace

std::uint16_t CellsFor(std::uint16_t cellCount, std::uint32_t total, std::uint32_t done) {
  // Keeps done * cellCount within 32 bits: 0x30000 of 0x60000 becomes 0x6000 of 0xC000, which
  // fills 5 of 10 cells.
  while (done >= 0x10000u || total >= 0x10000u) {
    done >>= 1;
    total >>= 1;
  }
  if (total == 0) return cellCount;
  std::uint32_t cells = done * cellCount / total;
  return static_cast<std::uint16_t>(cells > cellCount ? cellCount : cells);
}

void DrawEmptyBar(Console& console) {
  if (!console.showProgress) return;
  Repeat(console, kEmptyCell, kBarCells);
  Repeat(console, kBackspace, kBarCells);
}

void DrawProgress(Console& console, std::uint16_t& cellsDrawn, std::uint16_t cellCount, std::uint32_t total,
                  std::uint32_t done) {
  const std::uint16_t cells = CellsFor(cellCount, total, done);
  const std::uint16_t before = cellsDrawn;
  cellsDrawn = cells;
  if (cells > before && console.showProgress) Repeat(console, kFullCell, static_cast<std::uint16_t>(cells - before));
}

void BackOverBar(Console& console, std::uint16_t cellsDrawn) {
  if (console.showProgress) Repeat(console, kBackspace, cellsDrawn);
}

}  // namespace tavo
