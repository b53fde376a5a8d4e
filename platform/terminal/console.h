// The text console and keyboard. The console has a current window on the
// 80 x 25 screen, a cursor and a current attribute, and writes into screen
// memory (video.h), the same grid the drawing primitives write directly.
// SetConsoleWindow takes absolute positions; every other position counts from
// the current window's top-left cell (1, 1).
//
// The terminal shows screen memory: the grid reaches it before every wait for
// a key (ReadKeyByte) and when the program ends, never once per cell.
#pragma once

#include <chrono>
#include <cstdint>
#include <string_view>

// The console's start-up step: takes over the terminal (alternate screen, raw
// keys, signal handling). Prints one line on stderr and exits with status 1
// when standard input or output is not a terminal. The console window is the
// whole screen, the attribute 7, the cursor at (1, 1).
void InitConsole();

// Makes (x1, y1)-(x2, y2) the current window and puts the cursor at (1, 1);
// ignored if x1 > x2, y1 > y2, x1 or y1 is 0, x2 > 80 or y2 > 25.
void SetConsoleWindow(std::uint8_t x1, std::uint8_t y1, std::uint8_t x2, std::uint8_t y2);
// Moves the cursor to (column, row) of the window; ignored if outside it.
void PlaceCursor(std::uint8_t column, std::uint8_t row);
// The cursor's column within the current window.
std::uint8_t CursorColumn();
// The cursor's row within the current window.
std::uint8_t CursorRow();
// Sets the attribute's foreground (0..15), blink off.
void SetTextColour(std::uint8_t colour);
// Sets the attribute's background (0..7).
void SetBackColour(std::uint8_t colour);
// The current attribute, foreground + 16 x background.
std::uint8_t ConsoleAttribute();
// Blanks the window in the current attribute and puts the cursor at (1, 1).
void ClearConsoleWindow();
// Writes each byte at the cursor in the current attribute (a write into
// screen memory cannot fail: there is no outcome to check), wrapping at the
// window's right edge and scrolling it up below its bottom row; bytes 7, 8,
// 10 and 13 are bell, backspace, line feed and carriage return.
void ConsoleWrite(std::string_view text);
void ConsoleWrite(char c);

// Waits for a key and returns its code page 437 character; for a key without
// a character returns 0, and the next call returns its PC scan code at once.
// Ctrl-C ends the program with exit code 255 (Ctrl-Break).
std::uint8_t ReadKeyByte();

// Has the whole screen sent to the terminal again at the next key wait, as
// if nothing of it were shown: for a terminal another program wrote on.
void RedrawScreen();

// Waits up to timeoutMs for a key, showing the screen meanwhile; true when
// one is ready, which the next ReadKeyByte then returns at once. With 0 it
// never waits: for long work that the operator may stop with a key. Signals
// are handled as at ReadKeyByte.
bool KeyReady(int timeoutMs);

// What TakeTypedKeys found among the keys typed.
struct TypedKeys {
  int escs = 0;            // Esc keys, taken out
  bool undecided = false;  // the bytes typed end in a key not decided yet (an
                           // Esc that may still begin a key's sequence) ...
  std::chrono::steady_clock::time_point decideAt{};  // ... which is decided then
};
// For long work that Esc stops: takes in what was typed so far without
// waiting (showing the screen first, as a key wait does) and decodes every
// whole key in it. Ctrl-C ends the program with 255, as at ReadKeyByte; Esc
// keys are counted and taken out; every other key is kept for ReadKeyByte
// (keep true) or dropped, together with the keys kept before (keep false).
TypedKeys TakeTypedKeys(bool keep);

// For long work between key reads, called often: at most every 10 ms it takes
// in what was typed, without waiting, and a Ctrl-C there ends the program
// with 255; every other key stays for the next key read.
void LookForBreakKey();

// Test seam: while set, ReadKeyByte decodes these bytes, exactly as if the
// terminal had sent them, instead of reading the terminal, and the grid is
// not shown anywhere. When they run out, ReadKeyByte throws InputExhausted.
struct InputExhausted {};
void UseTerminalInputForTesting(std::string_view bytes);
// Ends the test seam; ReadKeyByte reads the terminal again.
void StopTerminalInputForTesting();
