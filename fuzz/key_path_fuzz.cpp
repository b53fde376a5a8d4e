// Fuzzes the whole key path with arbitrary terminal input: the bytes go in
// through the console's test seam, are decoded into PC keys by ReadKeyByte,
// into key codes by ReadKeyCode, and edit fields with EditField, one field
// after another until the bytes run out. Optionally the fields sit in an
// open window, which must leave the screen as it found it when it closes.
//
// Input layout: 8 header bytes, then the terminal bytes.
//   0: field length - 1 (mod 64)     1: field column - 1 (mod 80)
//   2: field row - 1 (mod 25)        3: bit 0 insert mode, bit 1 in a window,
//   4..7: the end keys (32 bits)        bits 2..7 the initial text's length
// The initial text is the first bytes after the header; the rest is typed.
// Shorter inputs are all typed, into a name field with the usual end keys.
//
// Checked: when EditField returns, LastKey is one of its end keys, the text
// has no fill character and is no longer than the field; when the keys run
// out during a field, the text under edit is exactly as long as the field;
// Ctrl-C ends with 255; closing the window restores every cell. A broken
// check aborts.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "fuzz/fuzz_target.h"
#include "input/input.h"
#include "platform/terminal/console.h"
#include "platform/runtime/runtime.h"
#include "platform/terminal/video.h"
#include "screen/screen.h"
#include "windows/windows.h"

namespace {

struct FieldSetup {
  std::uint8_t length = 8, column = 10, row = 8;
  bool insert = true;
  bool inWindow = false;
  KeySet endKeys = MakeKeySet(KeyEnter, KeyEsc, KeyPeriod);
  std::string_view initial;
  std::string_view typed;
};

FieldSetup ReadSetup(const std::uint8_t* data, std::size_t size) {
  FieldSetup f;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  constexpr std::size_t Header = 8;
  if (size < Header) {
    f.typed = bytes;
    return f;
  }
  f.length = static_cast<std::uint8_t>(1 + data[0] % 64);
  f.column = static_cast<std::uint8_t>(1 + data[1] % 80);
  f.row = static_cast<std::uint8_t>(1 + data[2] % 25);
  f.insert = (data[3] & 1) != 0;
  f.inWindow = (data[3] & 2) != 0;
  f.endKeys = static_cast<KeySet>(data[4]) | static_cast<KeySet>(data[5]) << 8 |
              static_cast<KeySet>(data[6]) << 16 | static_cast<KeySet>(data[7]) << 24;
  const std::size_t initialLength = std::min<std::size_t>(data[3] >> 2, size - Header);
  f.initial = bytes.substr(Header, initialLength);
  f.typed = bytes.substr(Header + initialLength);
  return f;
}

void Check(bool condition) {
  if (!condition) std::abort();
}

// The module state as at start-up, on a blank screen.
void Reset() {
  CaptureExitsForTesting(true);
  InitConsole();
  std::uint8_t* memory = VideoMemory();
  for (int n = 0; n < ScreenCellCount; ++n) {
    memory[2 * n] = ' ';
    memory[2 * n + 1] = 7;
  }
  InitScreen();
  InitFieldInput();
  for (WindowRec& w : WindowTable) w = WindowRec{};
  WindowDepth = 0;
  InitWindows();
}

// Opens a window whose interior holds the field's row, so that the field's
// positions count from the interior.
void OpenFieldWindow(const FieldSetup& f) {
  const int width = std::max<int>(f.column + f.length - 1, 10);
  const std::uint8_t x2 = static_cast<std::uint8_t>(std::min(2 + width - 1, 79));
  const std::uint8_t y2 = static_cast<std::uint8_t>(std::min(2 + f.row - 1, 24));
  DefineWindow(WindowTable[2], {.X1 = 2,
                                .Y1 = 2,
                                .X2 = x2,
                                .Y2 = y2,
                                .Text = {15, 1},
                                .FrameStyle = FrameDouble,
                                .Frame = {14, 1},
                                .Title = " Field ",
                                .TitleAlign = AlignCentre,
                                .TitleColours = {15, 1},
                                .Footer = " keys ",
                                .FooterAlign = AlignRight,
                                .FooterColours = {15, 1}});
  std::uint8_t status = 1;
  OpenWindow(2, status);
  Check(status == 0);
}

void EditFields(const FieldSetup& f) {
  ShortString<255> text(f.initial);
  for (;;) {
    try {
      EditField(text, f.column, f.row, f.length, 14, 1, f.endKeys);
    } catch (const InputExhausted&) {
      Check(text.size() == f.length);
      return;
    }
    Check(InKeySet(f.endKeys, LastKey));
    Check(text.size() <= f.length);
    Check(text.find(FieldFillChar) == ShortString<255>::npos);
    Check(ConsoleAttribute() == MakeAttribute(14, 1));
    std::uint8_t start = 0, end = 0;
    BiosGetCursorType(start, end);
    Check(start == 32);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const FieldSetup f = ReadSetup(data, size);
  Reset();
  InsertMode = f.insert;

  static std::uint8_t before[2 * ScreenCellCount];
  std::memcpy(before, VideoMemory(), sizeof before);
  if (f.inWindow) OpenFieldWindow(f);

  UseTerminalInputForTesting(f.typed);
  try {
    EditFields(f);
  } catch (const ProgramExit& e) {
    Check(e.code == 255);
  }
  StopTerminalInputForTesting();

  if (f.inWindow) {
    CloseWindow();
    Check(std::memcmp(before, VideoMemory(), sizeof before) == 0);
    Check(WindowDepth == 0);
  }
  return 0;
}
