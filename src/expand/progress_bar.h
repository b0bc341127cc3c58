// The ten-cell bar behind a member's name, drawn in place with backspaces.
#pragma once

#include <cstdint>

namespace tavo {

struct Console;

inline constexpr std::uint16_t kBarCells = 10;
inline constexpr std::uint8_t kEmptyCell = 0xB0;  // light shade
inline constexpr std::uint8_t kFullCell = 0xDB;   // full block
inline constexpr std::uint8_t kBackspace = 0x08;

// Gives the cells that `done` of `total` fills: both are halved together
// until they fit 16 bits; a total of 0 is a full bar.
std::uint16_t CellsFor(std::uint16_t cellCount, std::uint32_t total, std::uint32_t done);

// Ten empty cells, then back to the first one.
void DrawEmptyBar(Console& console);
// Draws the cells that have come since the last call; never goes back.
void DrawProgress(Console& console, std::uint16_t& cellsDrawn, std::uint16_t cellCount, std::uint32_t total,
                  std::uint32_t done);
// Takes the cursor back to the first cell so the closing text covers the bar.
void BackOverBar(Console& console, std::uint16_t cellsDrawn);

}  // namespace tavo
