// Test helpers over screen memory: a known background to draw on, a copy of
// the grid to compare against, the cells a step changed, and a picture of a
// region as text with the frame characters shown as box-drawing glyphs.
// Positions are absolute and 1-based (column 1..80, row 1..25).
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/terminal/console.h"
#include "platform/terminal/video.h"
#include "screen/screen.h"

namespace screen_test {

// The byte and attribute every cell holds before a test draws.
inline constexpr std::uint8_t BackgroundChar = '.';
inline constexpr std::uint8_t BackgroundAttr = 0x07;

using Grid = std::array<std::uint8_t, 2 * ScreenCellCount>;

inline Grid Snapshot() {
  Grid grid;
  std::memcpy(grid.data(), VideoMemory(), grid.size());
  return grid;
}

inline ScreenCell CellAt(int column, int row) {
  const std::uint8_t* memory = VideoMemory();
  const int n = (row - 1) * ScreenColumns + (column - 1);
  return {memory[2 * n], memory[2 * n + 1]};
}

// The (column, row) of every cell that differs from before.
inline std::vector<std::pair<int, int>> ChangedCells(const Grid& before) {
  std::vector<std::pair<int, int>> changed;
  const std::uint8_t* memory = VideoMemory();
  for (int n = 0; n < ScreenCellCount; ++n)
    if (memory[2 * n] != before[2 * n] || memory[2 * n + 1] != before[2 * n + 1])
      changed.emplace_back(n % ScreenColumns + 1, n / ScreenColumns + 1);
  return changed;
}

// Rows top..bottom, columns left..right as lines of text; the line and frame
// characters appear as their box-drawing glyphs, other bytes as themselves.
inline std::string Picture(int left, int top, int right, int bottom) {
  std::string text;
  for (int row = top; row <= bottom; ++row) {
    for (int column = left; column <= right; ++column) {
      switch (CellAt(column, row).Ch) {
        case 196: text += "─"; break;
        case 179: text += "│"; break;
        case 218: text += "┌"; break;
        case 191: text += "┐"; break;
        case 192: text += "└"; break;
        case 217: text += "┘"; break;
        case 205: text += "═"; break;
        case 186: text += "║"; break;
        case 201: text += "╔"; break;
        case 187: text += "╗"; break;
        case 200: text += "╚"; break;
        case 188: text += "╝"; break;
        default: text += static_cast<char>(CellAt(column, row).Ch); break;
      }
    }
    text += '\n';
  }
  return text;
}

// Every test starts on a grid of background cells with the whole screen as
// the console window, the cursor at (1, 1) and the colour adapter.
class GridTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::uint8_t* memory = VideoMemory();
    for (int n = 0; n < ScreenCellCount; ++n) {
      memory[2 * n] = BackgroundChar;
      memory[2 * n + 1] = BackgroundAttr;
    }
    SetConsoleWindow(1, 1, ScreenColumns, ScreenRows);
    SetTextColour(7);
    SetBackColour(0);
    InitScreen();
  }
};

}  // namespace screen_test
