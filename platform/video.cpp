// Screen memory and the two BIOS video functions, emulated. Screen memory is
// a plain 4000-byte array in grid order (character, attribute per cell, row
// by row from the top-left); the terminal layer reads it when it brings the
// terminal up to date. The cursor's scan lines are only remembered here: the
// terminal layer turns them into a cursor shape at that same moment.
#include "platform/video.h"

#include <array>

#include "platform/terminal.h"

namespace {

constexpr std::uint8_t ColourTextMode = 3;
constexpr std::uint8_t MonochromeTextMode = 7;
constexpr std::uint8_t BlankCell[2] = {' ', 7};

std::array<std::uint8_t, 2 * ScreenCellCount> MakeBlankScreen() {
  std::array<std::uint8_t, 2 * ScreenCellCount> cells{};
  for (int i = 0; i < ScreenCellCount; ++i) {
    cells[2 * i] = BlankCell[0];
    cells[2 * i + 1] = BlankCell[1];
  }
  return cells;
}

std::array<std::uint8_t, 2 * ScreenCellCount> ScreenMemory = MakeBlankScreen();

// The colour adapter's normal underline until the program sets its own.
std::uint8_t CursorStartLine = 6;
std::uint8_t CursorEndLine = 7;

}  // namespace

std::uint8_t* VideoMemory() { return ScreenMemory.data(); }

std::uint8_t BiosVideoMode() {
  if (ConsoleInTestMode() || !TerminalActive()) return ColourTextMode;
  return TerminalIsMonochrome() ? MonochromeTextMode : ColourTextMode;
}

void BiosSetCursorType(std::uint8_t startLine, std::uint8_t endLine) {
  CursorStartLine = startLine;
  CursorEndLine = endLine;
}

void BiosGetCursorType(std::uint8_t& startLine, std::uint8_t& endLine) {
  startLine = CursorStartLine;
  endLine = CursorEndLine;
}
