// The emulated PC text screen: screen memory, the video mode and the BIOS
// video functions the program uses, as plain data that the terminal layer
// reads and sets; nothing here knows the terminal. Screen memory is the program's own 80 x 25 grid
// of cells, 4000 bytes, character byte then attribute byte, row by row from the top-left; the
// terminal layer shows it (see console.h for when).
#pragma once

#include <cstdint>

inline constexpr int ScreenColumns = 80;
inline constexpr int ScreenRows = 25;
inline constexpr int ScreenCellCount = ScreenColumns * ScreenRows;

// The 4000 bytes of screen memory. Cell n (0-based) is bytes 2n (character,
// code page 437) and 2n + 1 (attribute: foreground + 16 x background).
// Starts as spaces in attribute 7 (light grey on black).
//
// Every row keeps a mark of having been written since the terminal layer
// last looked, so that it looks at those rows alone: whoever writes takes
// the memory through VideoCellsToWrite (marks the rows of the cells named)
// or VideoMemory (marks every row); VideoMemoryToRead marks nothing.
std::uint8_t* VideoMemory();
// Screen memory for writing cells first..first + count - 1 (0-based cell numbers, inside the grid).
std::uint8_t* VideoCellsToWrite(int first, int count);
// Screen memory for reading.
const std::uint8_t* VideoMemoryToRead();
// The rows written since the last call, bit r for row r (0-based); the marks are cleared.
std::uint32_t TakeWrittenVideoRows();

inline constexpr std::uint8_t ColourTextMode = 3;
inline constexpr std::uint8_t MonochromeTextMode = 7;
// Interrupt 10h function 0Fh: the video mode, 3 (colour) until the terminal
// layer sets another.
std::uint8_t BiosVideoMode();
// Sets the video mode: the terminal layer gives 7 for a terminal without colour.
void SetBiosVideoMode(std::uint8_t mode);

// The adapter as the program found it: true unless the video mode was 7
// (monochrome) at the last NoteVideoAdapter. It chooses the cursor shapes'
// scan lines; InitScreen and InitFieldInput both take it from here.
extern bool ColourAdapter;
// Reads the video mode and sets ColourAdapter.
void NoteVideoAdapter();

// Interrupt 10h function 01h: sets the cursor's start and end scan lines.
// A start line with bit 5 (20h) set hides the cursor; a start line of 0 is a
// full block; any other visible shape is an underline.
void BiosSetCursorType(std::uint8_t startLine, std::uint8_t endLine);

// Interrupt 10h function 03h: the cursor's start and end scan lines as last set.
void BiosGetCursorType(std::uint8_t& startLine, std::uint8_t& endLine);

// The cursor shapes by their scan lines, for the colour adapter (a cell 8
// lines high) or the monochrome one (14 lines): the underline (6-7 or
// 12-13), the full block (0-7 or 0-13), and no cursor (start line 32).
void SetUnderlineCursor(bool colour);
void SetBlockCursor(bool colour);
void SetHiddenCursor();
