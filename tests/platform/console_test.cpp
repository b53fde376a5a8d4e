// The console's grid logic: windows, the cursor, attributes, and writing with
// wrapping, scrolling and control bytes, all checked on screen memory with no
// terminal. Also the ways out under the test seam, the key seam with Ctrl-C's
// break, and the signals that take effect at a key read or console write.
#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include "platform/terminal/console.h"
#include "platform/runtime/runtime.h"
#include "platform/terminal/terminal.h"
#include "platform/terminal/video.h"

namespace {

std::uint8_t Ch(int column, int row) {
  return VideoMemory()[2 * ((row - 1) * ScreenColumns + column - 1)];
}
std::uint8_t Attr(int column, int row) {
  return VideoMemory()[2 * ((row - 1) * ScreenColumns + column - 1) + 1];
}

// Columns from..to of a row of screen memory as text.
std::string Row(int row, int from = 1, int to = ScreenColumns) {
  std::string s;
  for (int c = from; c <= to; ++c) s += static_cast<char>(Ch(c, row));
  return s;
}

class ConsoleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CaptureExitsForTesting(true);
    InitConsole();
    // Fill every cell with a mark so that untouched cells can be told apart.
    for (int i = 0; i < ScreenCellCount; ++i) {
      VideoMemory()[2 * i] = '.';
      VideoMemory()[2 * i + 1] = 0x1E;
    }
  }
  void TearDown() override {
    StopTerminalInputForTesting();
    CaptureExitsForTesting(false);
  }
};

TEST_F(ConsoleTest, StartsWithTheWholeScreenAttributeSevenCursorHome) {
  EXPECT_EQ(CursorColumn(), 1);
  EXPECT_EQ(CursorRow(), 1);
  EXPECT_EQ(ConsoleAttribute(), 7);
  EXPECT_EQ(BiosVideoMode(), 3);
  PlaceCursor(80, 25);
  EXPECT_EQ(CursorColumn(), 80);
  EXPECT_EQ(CursorRow(), 25);
}

TEST_F(ConsoleTest, WrapsAtTheWindowsRightEdge) {
  // A 77-column window from column 3: 77 characters from its column 3 leave
  // the last two in columns 1 and 2 of the next row.
  SetConsoleWindow(3, 5, 79, 10);
  PlaceCursor(3, 1);
  std::string text;
  for (int i = 0; i < 77; ++i) text += static_cast<char>('A' + i % 26);
  ConsoleWrite(text);
  EXPECT_EQ(Row(5, 5, 79), text.substr(0, 75));
  EXPECT_EQ(Row(5, 3, 4), "..");  // before the cursor's start, untouched
  EXPECT_EQ(Row(6, 3, 4), text.substr(75, 2));
  EXPECT_EQ(Ch(5, 6), '.');
  EXPECT_EQ(Ch(80, 5), '.');  // outside the window
  EXPECT_EQ(Ch(2, 6), '.');
  EXPECT_EQ(CursorColumn(), 3);
  EXPECT_EQ(CursorRow(), 2);
}

TEST_F(ConsoleTest, BottomRightCellScrollsTheWindowUp) {
  SetConsoleWindow(10, 3, 14, 5);  // 5 x 3
  SetTextColour(14);
  SetBackColour(1);
  ClearConsoleWindow();
  ConsoleWrite("abcdefghijklmn");  // fills all but the bottom-right cell
  EXPECT_EQ(Row(3, 10, 14), "abcde");
  EXPECT_EQ(Row(5, 10, 14), "klmn ");
  SetBackColour(2);
  ConsoleWrite('o');
  EXPECT_EQ(Row(3, 10, 14), "fghij");
  EXPECT_EQ(Row(4, 10, 14), "klmno");
  EXPECT_EQ(Row(5, 10, 14), "     ");
  for (int c = 10; c <= 14; ++c) EXPECT_EQ(Attr(c, 5), 14 + 16 * 2) << c;  // the current attribute
  EXPECT_EQ(Attr(14, 4), 14 + 16 * 2);
  EXPECT_EQ(Attr(13, 4), 14 + 16 * 1);
  EXPECT_EQ(CursorColumn(), 1);
  EXPECT_EQ(CursorRow(), 3);
  // Outside the window nothing moved.
  EXPECT_EQ(Row(2, 9, 15), ".......");
  EXPECT_EQ(Row(6, 9, 15), ".......");
  EXPECT_EQ(Ch(9, 4), '.');
  EXPECT_EQ(Ch(15, 4), '.');
  EXPECT_EQ(Attr(15, 4), 0x1E);
}

TEST_F(ConsoleTest, WholeScreenScrollKeepsEveryOtherRow) {
  for (int r = 1; r <= 25; ++r) {
    PlaceCursor(1, static_cast<std::uint8_t>(r));
    ConsoleWrite(std::string(1, static_cast<char>('a' + r - 1)));
  }
  PlaceCursor(80, 25);
  ConsoleWrite("Z");
  EXPECT_EQ(Ch(1, 1), 'b');
  EXPECT_EQ(Ch(1, 24), 'y');
  EXPECT_EQ(Ch(80, 24), 'Z');
  EXPECT_EQ(Row(25), std::string(80, ' '));
}

TEST_F(ConsoleTest, ControlBytes) {
  SetConsoleWindow(21, 11, 30, 13);  // 10 x 3
  ClearConsoleWindow();
  struct Case {
    const char* name;
    std::string text;
    int column, row;  // cursor afterwards
    std::string row1, row2;
  };
  const Case cases[] = {
      {"carriage return", "abc\rX", 2, 1, "Xbc       ", "          "},
      {"line feed keeps the column", "abc\nX", 5, 2, "abc       ", "   X      "},
      {"backspace moves left without erasing", "abc\b\bX", 3, 1, "aXc       ", "          "},
      {"backspace stops at column 1", "a\b\b\bX", 2, 1, "X         ", "          "},
      {"bell writes nothing", "ab\acd", 5, 1, "abcd      ", "          "},
      {"24, 25 and 0 are glyphs", "\x18\x19\x1b", 4, 1, "\x18\x19\x1b       ", "          "},
      {"crlf", "ab\r\ncd", 3, 2, "ab        ", "cd        "},
  };
  for (const Case& c : cases) {
    ClearConsoleWindow();
    ConsoleWrite(c.text);
    EXPECT_EQ(CursorColumn(), c.column) << c.name;
    EXPECT_EQ(CursorRow(), c.row) << c.name;
    EXPECT_EQ(Row(11, 21, 30), c.row1) << c.name;
    EXPECT_EQ(Row(12, 21, 30), c.row2) << c.name;
  }
  // A line feed on the bottom row scrolls.
  ClearConsoleWindow();
  ConsoleWrite("top\n\n\nX");
  EXPECT_EQ(Row(11, 21, 30), "          ");
  EXPECT_EQ(Row(13, 21, 30), "   X      ");
  EXPECT_EQ(CursorRow(), 3);
  // A NUL byte is written as a glyph.
  ClearConsoleWindow();
  ConsoleWrite(std::string_view("\0", 1));
  EXPECT_EQ(Ch(21, 11), 0);
  EXPECT_EQ(CursorColumn(), 2);
}

TEST_F(ConsoleTest, SetConsoleWindowIgnoresBadArguments) {
  SetConsoleWindow(5, 5, 10, 10);
  PlaceCursor(3, 4);
  struct Bad {
    std::uint8_t x1, y1, x2, y2;
  };
  const Bad bad[] = {{11, 5, 10, 10}, {5, 11, 10, 10}, {0, 5, 10, 10}, {5, 0, 10, 10},
                     {5, 5, 81, 10},  {5, 5, 10, 26},  {0, 0, 0, 0},   {255, 1, 255, 1}};
  for (const Bad& b : bad) {
    SetConsoleWindow(b.x1, b.y1, b.x2, b.y2);
    EXPECT_EQ(CursorColumn(), 3) << int(b.x1) << "," << int(b.y1) << "," << int(b.x2) << ","
                                 << int(b.y2);
    EXPECT_EQ(CursorRow(), 4);
  }
  // The old window is still the current one.
  ClearConsoleWindow();
  EXPECT_EQ(Ch(5, 5), ' ');
  EXPECT_EQ(Ch(10, 10), ' ');
  EXPECT_EQ(Ch(11, 10), '.');
  EXPECT_EQ(Ch(4, 5), '.');
  // One-cell and full-screen windows are accepted and home the cursor.
  SetConsoleWindow(80, 25, 80, 25);
  EXPECT_EQ(CursorColumn(), 1);
  ConsoleWrite("Q");
  EXPECT_EQ(Ch(80, 25), ' ');  // its one cell is also its bottom-right: scrolled away
  EXPECT_EQ(Ch(79, 25), '.');
  EXPECT_EQ(CursorRow(), 1);
  SetConsoleWindow(1, 1, 80, 25);
  PlaceCursor(80, 25);
  EXPECT_EQ(CursorColumn(), 80);
}

TEST_F(ConsoleTest, PlaceCursorCountsFromTheWindowAndIgnoresOutside) {
  SetConsoleWindow(11, 6, 20, 9);  // 10 x 4
  PlaceCursor(2, 3);
  ConsoleWrite("x");
  EXPECT_EQ(Ch(12, 8), 'x');
  const std::pair<int, int> outside[] = {{0, 1}, {1, 0}, {11, 1}, {1, 5}, {255, 255}};
  for (auto [c, r] : outside) {
    PlaceCursor(static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(r));
    EXPECT_EQ(CursorColumn(), 3) << c << "," << r;
    EXPECT_EQ(CursorRow(), 3) << c << "," << r;
  }
  PlaceCursor(10, 4);
  EXPECT_EQ(CursorColumn(), 10);
  EXPECT_EQ(CursorRow(), 4);
}

TEST_F(ConsoleTest, AttributeArithmetic) {
  struct Case {
    int fg, bg, attribute;
  };
  const Case cases[] = {{7, 0, 0x07}, {15, 1, 0x1F}, {14, 4, 0x4E}, {0, 7, 0x70}, {8, 3, 0x38}};
  for (const Case& c : cases) {
    SetTextColour(static_cast<std::uint8_t>(c.fg));
    SetBackColour(static_cast<std::uint8_t>(c.bg));
    EXPECT_EQ(ConsoleAttribute(), c.attribute);
    SetBackColour(static_cast<std::uint8_t>(c.bg));
    SetTextColour(static_cast<std::uint8_t>(c.fg));
    EXPECT_EQ(ConsoleAttribute(), c.attribute) << "order";
  }
  // The foreground never reaches the blink bit, the background never the foreground.
  SetTextColour(0x8C);
  SetBackColour(0x0F);
  EXPECT_EQ(ConsoleAttribute(), 0x7C);
  ClearConsoleWindow();
  EXPECT_EQ(Attr(40, 12), 0x7C);
  EXPECT_EQ(Ch(40, 12), ' ');
}

TEST_F(ConsoleTest, CursorTypeIsRemembered) {
  BiosSetCursorType(32, 32);
  std::uint8_t start = 0, end = 0;
  BiosGetCursorType(start, end);
  EXPECT_EQ(start, 32);
  EXPECT_EQ(end, 32);
  BiosSetCursorType(0, 7);
  BiosGetCursorType(start, end);
  EXPECT_EQ(start, 0);
  EXPECT_EQ(end, 7);
}

TEST_F(ConsoleTest, WaysOutThrowWhileCaptured) {
  try {
    EndProgram(3);
    FAIL();
  } catch (const ProgramExit& e) {
    EXPECT_EQ(e.code, 3);
  }
  try {
    EndProgramWithReport(101, "Runtime error 101");
    FAIL();
  } catch (const ProgramExit& e) {
    EXPECT_EQ(e.code, 101);
  }
}

TEST_F(ConsoleTest, KeysFromTheSeam) {
  UseTerminalInputForTesting("a\x1b[A\r\x1b");
  EXPECT_EQ(ReadKeyByte(), 'a');
  EXPECT_EQ(ReadKeyByte(), 0);
  EXPECT_EQ(ReadKeyByte(), 72);
  EXPECT_EQ(ReadKeyByte(), 13);
  EXPECT_EQ(ReadKeyByte(), 27);  // a trailing Esc is complete once input ends
  EXPECT_THROW(ReadKeyByte(), InputExhausted);
}

// Ctrl-C at a key read is break (exit code 255), as the first key or after others.
TEST_F(ConsoleTest, CtrlCAtAKeyReadIsBreak) {
  const struct {
    const char* bytes;
    const char* before;  // the keys read first
  } cases[] = {{"\x03", ""}, {"x\x03y", "x"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    UseTerminalInputForTesting(c.bytes);
    for (const char* k = c.before; *k != 0; ++k) EXPECT_EQ(ReadKeyByte(), *k);
    try {
      ReadKeyByte();
      ADD_FAILURE() << "no break";
    } catch (const ProgramExit& e) {
      EXPECT_EQ(e.code, 255);
    }
  }
}

TEST_F(ConsoleTest, NewSeamInputStartsAfresh) {
  UseTerminalInputForTesting("\x1b[B");
  EXPECT_EQ(ReadKeyByte(), 0);  // its scan code is still owed...
  UseTerminalInputForTesting("q");
  EXPECT_EQ(ReadKeyByte(), 'q');  // ...but new input replaces it
}

TEST(ConsoleWithoutTerminal, KeyReadWithoutInputIsExhausted) {
  EXPECT_THROW(ReadKeyByte(), InputExhausted);
}

// Signals noted by the handlers end the program only outside a deferral,
// at the next key read or console write.
class SignalTest : public ConsoleTest {
 protected:
  void SetUp() override {
    ConsoleTest::SetUp();
    InstallSignalHandlers();
  }
  static int ExitCodeOf(void (*operation)()) {
    try {
      operation();
    } catch (const ProgramExit& e) {
      return e.code;
    }
    return -1;
  }
};

TEST_F(SignalTest, SigintIsBreakAtTheNextConsoleWrite) {
  std::raise(SIGINT);
  EXPECT_EQ(ExitCodeOf([] { ConsoleWrite("x"); }), 255);
  EXPECT_EQ(ExitCodeOf([] { ConsoleWrite("x"); }), -1);  // handled once
}

TEST_F(SignalTest, TermAndHangUpGiveTheirNumbers) {
  std::raise(SIGTERM);
  EXPECT_EQ(ExitCodeOf(HandlePendingSignals), 128 + SIGTERM);
  std::raise(SIGHUP);
  UseTerminalInputForTesting("a");
  EXPECT_EQ(ExitCodeOf([] { ReadKeyByte(); }), 128 + SIGHUP);
}

TEST_F(SignalTest, DeferralHoldsASignalBack) {
  {
    SignalDeferral outer;
    {
      SignalDeferral inner;
      std::raise(SIGINT);
      EXPECT_EQ(ExitCodeOf([] { ConsoleWrite("saving"); }), -1);
    }
    EXPECT_EQ(ExitCodeOf(HandlePendingSignals), -1);  // the outer guard still holds it
  }
  EXPECT_EQ(ExitCodeOf([] { ConsoleWrite('x'); }), 255);
}

}  // namespace
