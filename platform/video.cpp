// Screen memory, the video mode and the BIOS video functions, emulated, as
// plain data: the terminal layer sets the mode and reads the rest. Screen memory is
// a plain 4000-byte array in grid order (character, attribute per cell, row
// by row from the top-left); the terminal layer reads it when it brings the
// terminal up to date. The cursor's scan lines are only remembered here: the
// terminal layer turns them into a cursor shape at that same moment.
#include "platform/video.h"

#include <array>

namespace {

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

std::uint8_t VideoMode = ColourTextMode;

// The colour adapter's normal underline until the program sets its own.
std::uint8_t CursorStartLine = 6;
std::uint8_t CursorEndLine = 7;

}  // namespace

std::uint8_t* VideoMemory() { return ScreenMemory.data(); }

std::uint8_t BiosVideoMode() { return VideoMode; }

void SetBiosVideoMode(std::uint8_t mode) { VideoMode = mode; }

bool ColourAdapter = true;

void NoteVideoAdapter() { ColourAdapter = BiosVideoMode() != MonochromeTextMode; }

void BiosSetCursorType(std::uint8_t startLine, std::uint8_t endLine) {
  CursorStartLine = startLine;
  CursorEndLine = endLine;
}

void BiosGetCursorType(std::uint8_t& startLine, std::uint8_t& endLine) {
  startLine = CursorStartLine;
  endLine = CursorEndLine;
}

void SetUnderlineCursor(bool colour) {
  if (colour) {
    BiosSetCursorType(6, 7);
  } else {
    BiosSetCursorType(12, 13);
  }
}

void SetBlockCursor(bool colour) { BiosSetCursorType(0, colour ? 7 : 13); }

void SetHiddenCursor() { BiosSetCursorType(32, 32); }
