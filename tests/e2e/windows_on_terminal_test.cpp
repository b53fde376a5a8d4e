// Windows on a real terminal: the key probe program's windows mode opens the
// main window and a prompt over a screen full of glyphs and colours, and
// closing them must give the terminal back every cell, every colour and the
// cursor position it showed before.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/e2e/app_fixture.h"

namespace {

using harness::Cell;
using harness::Session;
using e2e::ScreenAndCursor;

struct Look {
  std::uint8_t ch;
  int fg, bg;
  bool bold, reverse;
  friend bool operator==(const Look&, const Look&) = default;
};

std::vector<Look> Cells(const Session& s) {
  std::vector<Look> cells;
  for (int row = 1; row <= 25; ++row)
    for (int column = 1; column <= 80; ++column) {
      const Cell c = s.At(column, row);
      cells.push_back({c.ch, c.fg, c.bg, c.bold, c.reverse});
    }
  return cells;
}

// The probe's pattern: cell n (0-based) holds byte 32 + n % 223.
bool ShowsPattern(const Session& s) {
  return s.At(1, 1).ch == 32 && s.At(2, 1).ch == 33 && s.At(80, 25).ch == 32 + 1999 % 223;
}

class WindowsOnTerminalTest : public ::testing::TestWithParam<const char*> {};

TEST_P(WindowsOnTerminalTest, ClosingBothWindowsLeavesTheScreenAsBefore) {
  Session s({probe::Program, "windows"}, e2e::Term(GetParam()));
  ASSERT_TRUE(s.WaitFor([](const Session& t) {
    return ShowsPattern(t) && t.Cursor().column == 17;
  })) << ScreenAndCursor(s);
  const std::vector<Look> before = Cells(s);
  const harness::CursorState cursor = s.Cursor();
  ASSERT_EQ(cursor.row, 9);

  s.Type("o");
  ASSERT_TRUE(s.WaitFor([](const Session& t) {
    return t.Text(7, 36, 43) == " Prompt " && t.Text(1, 1, 7) == "outside" &&
           t.Text(1, 26, 53) == "   VORT REBILLING UTILITY   " &&
           t.Text(8, 20, 30) == "Prompt text" && t.Cursor().column == 22 && t.Cursor().row == 9;
  })) << ScreenAndCursor(s);
  EXPECT_EQ(s.Text(2, 2, 17), "Main window text");

  s.Type("c");
  ASSERT_TRUE(s.WaitFor([](const Session& t) {
    return t.Text(7, 36, 43) != " Prompt " && t.Text(2, 2, 17) == "Main window text" &&
           t.Text(1, 1, 1) != "o";
  })) << "the prompt closes onto the main window"
      << ScreenAndCursor(s);
  EXPECT_EQ(s.Text(1, 26, 53), "   VORT REBILLING UTILITY   ");
  EXPECT_EQ(s.Text(25, 34, 46), " ESC to EXIT ");

  s.Type("c");
  ASSERT_TRUE(s.WaitFor([&](const Session& t) { return Cells(t) == before; }))
      << ScreenAndCursor(s);
  EXPECT_EQ(s.Cursor().column, cursor.column);
  EXPECT_EQ(s.Cursor().row, cursor.row);
}

INSTANTIATE_TEST_SUITE_P(Terms, WindowsOnTerminalTest, ::testing::Values("xterm-256color", "linux"),
                         e2e::TermTestName);

}  // namespace
