// Screen output: direct access to the cells of screen memory, saving and
// restoring the whole screen with the cursor position, the hardware cursor,
// and drawing text, lines and frames at absolute positions (column 1..80,
// row 1..25). Nothing here touches the console's window, cursor or colours,
// except SaveScreen/RestoreScreen, which read and set the cursor position.
// Every operation keeps inside the grid; out-of-range drawing draws nothing.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/terminal/video.h"

// One cell of the text screen: the character (code page 437), then the attribute.
struct ScreenCell {
  std::uint8_t Ch;
  std::uint8_t Attr;
};

// The whole screen with the console's cursor column and row (window-relative).
struct ScreenImage {
  ScreenCell Cells[ScreenCellCount];
  std::uint8_t CursorCol;
  std::uint8_t CursorRow;
};

// Reads the video mode and sets ColourAdapter (platform/terminal/video.h).
void InitScreen();
// Copies count cells from source into screen memory from cell number destCell
// (0-based) on; the part of the run that would pass cell 2000 is dropped.
void CopyToScreen(const ScreenCell* source, std::uint16_t destCell, std::uint16_t count);
// Copies count cells out of screen memory from cell number sourceCell on into
// destination; cells past the grid are not read and leave destination as it was.
void CopyFromScreen(std::uint16_t sourceCell, ScreenCell* destination, std::uint16_t count);
// Fills image with all 2000 cells and the console's cursor column and row.
void SaveScreen(ScreenImage& image);
// Puts all 2000 cells back, then PlaceCursor at the image's column and row.
void RestoreScreen(const ScreenImage& image);
// Switches the hardware cursor off.
void HideCursor();
// Gives the hardware cursor the adapter's normal underline shape.
void ShowNormalCursor();

// The sixteen colours of the text screen by number; backgrounds use 0 to 7.
namespace Colour {
inline constexpr std::uint8_t Black = 0;
inline constexpr std::uint8_t Blue = 1;
inline constexpr std::uint8_t Green = 2;
inline constexpr std::uint8_t Cyan = 3;
inline constexpr std::uint8_t Red = 4;
inline constexpr std::uint8_t Magenta = 5;
inline constexpr std::uint8_t Brown = 6;
inline constexpr std::uint8_t LightGrey = 7;
inline constexpr std::uint8_t DarkGrey = 8;
inline constexpr std::uint8_t LightBlue = 9;
inline constexpr std::uint8_t LightGreen = 10;
inline constexpr std::uint8_t LightCyan = 11;
inline constexpr std::uint8_t LightRed = 12;
inline constexpr std::uint8_t LightMagenta = 13;
inline constexpr std::uint8_t Yellow = 14;
inline constexpr std::uint8_t White = 15;
}  // namespace Colour

// The attribute of foreground on background.
constexpr std::uint8_t MakeAttribute(std::uint8_t fg, std::uint8_t bg) {
  return static_cast<std::uint8_t>(fg + 16 * bg);
}

// Writes text from (column, row) on, running on into the next rows; nothing
// for an empty text or a position off the screen; the tail past cell 2000 is dropped.
void WriteAt(std::uint8_t column, std::uint8_t row, std::string_view text, std::uint8_t fg,
             std::uint8_t bg);
// Draws count copies of ch to the right from (column, row), never past column 80.
void DrawHorizontalLine(std::uint8_t column, std::uint8_t row, std::uint8_t count, std::uint8_t ch,
                        std::uint8_t fg, std::uint8_t bg);
// Draws count copies of ch downwards from (column, row), never past row 25.
void DrawVerticalLine(std::uint8_t column, std::uint8_t row, std::uint8_t count, std::uint8_t ch,
                      std::uint8_t fg, std::uint8_t bg);
// Fills the cells strictly inside the frame (x1, y1)-(x2, y2) with spaces.
void FillFrameInterior(std::uint8_t x1, std::uint8_t y1, std::uint8_t x2, std::uint8_t y2,
                       std::uint8_t fg, std::uint8_t bg);
// Draws a single-line frame with its inside filled; nothing unless it lies on
// the screen and encloses at least one cell.
void DrawSingleFrame(std::uint8_t x1, std::uint8_t y1, std::uint8_t x2, std::uint8_t y2,
                     std::uint8_t fg, std::uint8_t bg);
// The same with the double-line characters.
void DrawDoubleFrame(std::uint8_t x1, std::uint8_t y1, std::uint8_t x2, std::uint8_t y2,
                     std::uint8_t fg, std::uint8_t bg);
