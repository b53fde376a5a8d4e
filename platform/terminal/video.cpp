// Screen memory, the video mode and the BIOS video functions, emulated, as
// plain data: the terminal layer sets the mode and reads the rest. Screen memory is
// a plain 4000-byte array in grid order (character, attribute per cell, row
// by row from the top-left), with a mark per row (0-based, one bit each) of
// being written since the terminal layer last looked; the terminal layer
// reads it when it brings the terminal up to date. The cursor's scan lines
// are only remembered here: the terminal layer turns them into a cursor
// shape at that same moment.
#include "platform/terminal/video.h"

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

// Bit r: row r was written since TakeWrittenVideoRows last looked.
constexpr std::uint32_t EveryRow = (std::uint32_t{1} << ScreenRows) - 1;
std::uint32_t WrittenRows = EveryRow;

std::uint8_t VideoMode = ColourTextMode;

// The colour adapter's normal underline until the program sets its own.
std::uint8_t CursorStartLine = 6;
std::uint8_t CursorEndLine = 7;

}  // namespace

std::uint8_t* VideoMemory() {
  WrittenRows = EveryRow;
  return ScreenMemory.data();
}

std::uint8_t* VideoCellsToWrite(int first, int count) {
  if (count > 0) {
    const int top = first / ScreenColumns, bottom = (first + count - 1) / ScreenColumns;
    WrittenRows |= (EveryRow >> (ScreenRows - 1 - bottom + top)) << top;
  }
  return ScreenMemory.data() + 2 * first;
}

const std::uint8_t* VideoMemoryToRead() { return ScreenMemory.data(); }

std::uint32_t TakeWrittenVideoRows() {
  const std::uint32_t rows = WrittenRows;
  WrittenRows = 0;
  return rows;
}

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
