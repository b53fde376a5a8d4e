// A small program for the end-to-end tests of the console on a terminal. It
// draws one fixed screen through the real console and screen code, then
// shows every key it reads, so tests can look at glyphs, colours, the cursor
// and the key bytes as they arrive on a real (emulated) terminal.
//
// The screen, in absolute positions (column, row):
//   a double frame around the whole screen, titled " CONSOLE DEMO " at (33, 1);
//   all 256 code page 437 bytes at rows 3..10, columns 5..36, 32 to a row, in 7 on 0;
//   row 4 from column 40: 'X' in foregrounds 0..15 on 0; row 7 from column 40:
//   'X' in 15 on backgrounds 0..7; row 10 from column 40: 'a'..'e' in the
//   attributes 07h, 70h, 01h, 0Fh, 09h;
//   a console window (3, 12)-(38, 14) in 14 on 1 holding a wrapped text;
//   row 16: the video mode and adapter; row 20 from column 14: the last key's
//   bytes in decimal; row 21 from column 14: how many keys were read;
//   row 24: "Row 24" at column 3; row 25: " Row 25 " at column 35.
// Keys: q ends with exit code 0; b, u and h make the cursor a block, an
// underline or hidden.
#include <cstdint>
#include <string>

#include "platform/terminal/console.h"
#include "platform/runtime/runtime.h"
#include "platform/terminal/video.h"
#include "screen/screen.h"

namespace {

void DrawScreen() {
  DrawDoubleFrame(1, 1, 80, 25, 15, 1);
  WriteAt(33, 1, " CONSOLE DEMO ", 15, 1);

  WriteAt(3, 2, "Code page 437:", 7, 0);
  for (int row = 0; row < 8; ++row) {
    std::string glyphs;
    for (int i = 0; i < 32; ++i) glyphs += static_cast<char>(row * 32 + i);
    WriteAt(5, static_cast<std::uint8_t>(3 + row), glyphs, 7, 0);
  }

  WriteAt(40, 3, "Foregrounds 0..15 on 0:", 7, 0);
  for (int fg = 0; fg < 16; ++fg)
    WriteAt(static_cast<std::uint8_t>(40 + fg), 4, "X", static_cast<std::uint8_t>(fg), 0);
  WriteAt(40, 6, "15 on backgrounds 0..7:", 7, 0);
  for (int bg = 0; bg < 8; ++bg)
    WriteAt(static_cast<std::uint8_t>(40 + bg), 7, "X", 15, static_cast<std::uint8_t>(bg));
  WriteAt(40, 9, "Attributes 07 70 01 0F 09:", 7, 0);
  const std::uint8_t attributes[] = {0x07, 0x70, 0x01, 0x0F, 0x09};
  for (int i = 0; i < 5; ++i) {
    const char letter[1] = {static_cast<char>('a' + i)};
    WriteAt(static_cast<std::uint8_t>(40 + i), 10, std::string_view(letter, 1),
            attributes[i] & 0x0F, attributes[i] >> 4);
  }

  SetConsoleWindow(3, 12, 38, 14);
  SetTextColour(14);
  SetBackColour(1);
  ClearConsoleWindow();
  ConsoleWrite("Console output wraps at the window's right edge.");

  const std::string mode = "Video mode: " + std::to_string(BiosVideoMode()) +
                           (ColourAdapter ? "  colour adapter" : "  monochrome adapter");
  WriteAt(3, 16, mode, 7, 0);
  WriteAt(3, 18, "Keys: q quits; b, u, h: block, underline, hidden cursor", 7, 0);
  WriteAt(3, 20, "Last key:", 7, 0);
  WriteAt(3, 21, "Keys read: 0", 7, 0);
  WriteAt(3, 24, "Row 24", 7, 0);
  WriteAt(35, 25, " Row 25 ", 15, 1);
}

}  // namespace

int main() {
  InitConsole();
  InitScreen();
  HideCursor();
  DrawScreen();

  int keysRead = 0;
  while (true) {
    const std::uint8_t key = ReadKeyByte();
    std::string shown = std::to_string(key);
    if (key == 0) shown += " " + std::to_string(ReadKeyByte());
    ++keysRead;
    shown.resize(20, ' ');
    WriteAt(14, 20, shown, 7, 0);
    WriteAt(14, 21, std::to_string(keysRead), 7, 0);
    switch (key) {
      case 'q': EndProgram(0);
      case 'b': BiosSetCursorType(0, 7); break;
      case 'u': BiosSetCursorType(6, 7); break;
      case 'h': BiosSetCursorType(32, 32); break;
      default: break;
    }
  }
}
