// The emulated PC text screen: screen memory and the two BIOS video functions
// the program uses. Screen memory is the program's own 80 x 25 grid of cells,
// 4000 bytes, character byte then attribute byte, row by row from the
// top-left; the terminal layer shows it (see console.h for when).
#pragma once

#include <cstdint>

inline constexpr int ScreenColumns = 80;
inline constexpr int ScreenRows = 25;
inline constexpr int ScreenCellCount = ScreenColumns * ScreenRows;

// The 4000 bytes of screen memory. Cell n (0-based) is bytes 2n (character,
// code page 437) and 2n + 1 (attribute: foreground + 16 x background).
// Starts as spaces in attribute 7 (light grey on black).
std::uint8_t* VideoMemory();

// Interrupt 10h function 0Fh: the video mode; 7 for a terminal without colour, 3 otherwise.
std::uint8_t BiosVideoMode();

// Interrupt 10h function 01h: sets the cursor's start and end scan lines.
// A start line with bit 5 (20h) set hides the cursor; a start line of 0 is a
// full block; any other visible shape is an underline.
void BiosSetCursorType(std::uint8_t startLine, std::uint8_t endLine);

// Interrupt 10h function 03h: the cursor's start and end scan lines as last set.
void BiosGetCursorType(std::uint8_t& startLine, std::uint8_t& endLine);
