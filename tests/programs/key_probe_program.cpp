// A small program for the end-to-end tests of key decoding, the field editor
// and the windows on a terminal. It runs the real start-up steps of the
// console, the screen, the field input and the windows, then one of three
// modes, chosen by its first argument. Positions are absolute (column, row).
//
// keys (the default): reads keys with ReadKeyCode for ever and shows the last
//   one on row 5 from column 3 as "ch=C ext=E code=K n=N" (decimal; E is 0 or
//   1; N counts the keys read), padded with blanks to 40 columns. Before the
//   first key it shows "ch=0 ext=0 code=0 n=0".
// fields: edits a field of 8 at (10, 8) in 15 on 1 with the end keys Enter,
//   Esc and ".", starting empty each time. After each field row 10 from
//   column 3 shows "result=[TEXT] last=K insert=I n=N" (I is 0 or 1, N counts
//   the fields), padded to 60 columns. After a field ended with Esc, row 12
//   shows "paused" while the program waits for one key outside any field;
//   then the row is blanked and the next field begins.
// windows: fills the screen with a pattern of glyphs and colours, shows the
//   cursor (the normal underline) and puts it at (17, 9). "o" opens the main window (slot 1,
//   interior (2, 2)-(78, 24)) and a prompt window (slot 2, interior (20, 8)-(60, 12), double frame,
//   title " Prompt "), writes into both, writes "outside" at (1, 1) and leaves the cursor at (3, 2)
//   of the prompt; "c" closes the window on top. Other keys do nothing.
// Ctrl-C ends every mode with exit code 255.
#include <cstdint>
#include <string>
#include <string_view>

#include "input/input.h"
#include "platform/terminal/console.h"
#include "platform/runtime/runtime.h"
#include "platform/terminal/video.h"
#include "screen/screen.h"
#include "windows/windows.h"

namespace {

std::string Padded(std::string text, std::size_t width) {
  if (text.size() < width) text.resize(width, ' ');
  return text;
}

void ShowKey(std::uint8_t ch, bool extended, KeyCode code, int count) {
  const std::string line = "ch=" + std::to_string(ch) + " ext=" + (extended ? "1" : "0") +
                           " code=" + std::to_string(code) + " n=" + std::to_string(count);
  WriteAt(3, 5, Padded(line, 40), 7, 0);
}

[[noreturn]] void RunKeys() {
  WriteAt(35, 1, " KEY PROBE ", 15, 1);
  ShowKey(0, false, KeyNone, 0);
  for (int count = 1;; ++count) {
    std::uint8_t ch = 0;
    bool extended = false;
    KeyCode code = KeyNone;
    ReadKeyCode(ch, extended, code);
    ShowKey(ch, extended, code, count);
  }
}

[[noreturn]] void RunFields() {
  WriteAt(35, 1, " FIELD PROBE ", 15, 1);
  WriteAt(3, 8, "Name:", 7, 0);
  for (int count = 1;; ++count) {
    ShortString<255> text;
    EditField(text, 10, 8, 8, 15, 1, MakeKeySet(KeyEnter, KeyEsc, KeyPeriod));
    const std::string line = "result=[" + std::string(text.view()) +
                             "] last=" + std::to_string(LastKey) +
                             " insert=" + (InsertMode ? "1" : "0") + " n=" + std::to_string(count);
    WriteAt(3, 10, Padded(line, 60), 7, 0);
    if (LastKey == KeyEsc) {
      WriteAt(3, 12, "paused", 7, 0);
      std::uint8_t ch = 0;
      bool extended = false;
      KeyCode code = KeyNone;
      ReadKeyCode(ch, extended, code);
      WriteAt(3, 12, "      ", 7, 0);
    }
  }
}

void DrawPattern() {
  std::uint8_t* memory = VideoMemory();
  for (int n = 0; n < ScreenCellCount; ++n) {
    memory[2 * n] = static_cast<std::uint8_t>(32 + n % 223);
    const int fg = n % 16;
    const int bg = (n / 16 + n / 80) % 8;
    memory[2 * n + 1] = static_cast<std::uint8_t>(fg + 16 * bg);
  }
}

void OpenTwoWindows() {
  std::uint8_t status = 0;
  DefineWindow(WindowTable[1], {.X1 = 2,
                                .Y1 = 2,
                                .X2 = 78,
                                .Y2 = 24,
                                .Text = {14, 1},
                                .FrameStyle = FrameSingle,
                                .Frame = {15, 1},
                                .Title = "   VORT REBILLING UTILITY   ",
                                .TitleAlign = AlignCentre,
                                .TitleColours = {14, 4},
                                .Footer = " ESC to EXIT ",
                                .FooterAlign = AlignCentre,
                                .FooterColours = {15, 4}});
  OpenWindow(1, status);
  ConsoleWrite("Main window text");
  DefineWindow(WindowTable[2], {.X1 = 20,
                                .Y1 = 8,
                                .X2 = 60,
                                .Y2 = 12,
                                .Text = {15, 3},
                                .FrameStyle = FrameDouble,
                                .Frame = {14, 3},
                                .Title = " Prompt ",
                                .TitleAlign = AlignCentre,
                                .TitleColours = {15, 3},
                                .Footer = "",
                                .FooterAlign = AlignLeft,
                                .FooterColours = {0, 0}});
  OpenWindow(2, status);
  ConsoleWrite("Prompt text");
  WriteAt(1, 1, "outside", 12, 0);
  PlaceCursor(3, 2);
}

[[noreturn]] void RunWindows() {
  DrawPattern();
  ShowNormalCursor();  // so that the terminal shows where the console cursor stands
  PlaceCursor(17, 9);
  for (;;) {
    std::uint8_t ch = 0;
    bool extended = false;
    KeyCode code = KeyNone;
    ReadKeyCode(ch, extended, code);
    if (extended) continue;
    if (ch == 'o') OpenTwoWindows();
    if (ch == 'c') CloseWindow();
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view mode = argc > 1 ? argv[1] : "keys";
  InitConsole();
  InitScreen();
  InitFieldInput();
  InitWindows();
  HideCursor();
  if (mode == "fields") RunFields();
  if (mode == "windows") RunWindows();
  RunKeys();
}
