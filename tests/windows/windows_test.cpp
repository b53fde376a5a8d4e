// The window table and stack on the 80 x 25 grid: where frames, titles and
// footers land, what a window leaves behind when it closes (every cell, every
// attribute, the cursor, the console window and colours), and the refusals of
// OpenWindow and DefineWindow. Positions are absolute and 1-based unless a
// test says the console's window-relative cursor.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "platform/terminal/console.h"
#include "tests/screen/grid_snapshot.h"
#include "windows/windows.h"

namespace {

using screen_test::BackgroundChar;
using screen_test::CellAt;
using screen_test::ChangedCells;
using screen_test::Grid;
using screen_test::Picture;
using screen_test::Snapshot;
using Cells = std::vector<std::pair<int, int>>;

// The console window as found by probing: the cell a write at (1, 1) lands
// on, and the largest cursor position PlaceCursor accepts. Leaves the grid as
// it was; moves the cursor.
struct Area {
  // Both corners are absolute, 1-based and inclusive. All four at 0, which no real window can
  // have, is what a failed probe returns.
  int left, top, right, bottom;
  friend bool operator==(const Area&, const Area&) = default;
};

// Lets a failed EXPECT_EQ show the two areas as coordinates rather than as raw bytes.
std::ostream& operator<<(std::ostream& out, const Area& a) {
  return out << "(" << a.left << ", " << a.top << ")-(" << a.right << ", " << a.bottom << ")";
}

// For a console window of (5, 6)-(20, 12) the mark lands on (5, 6), column 16 and row 7 are the
// largest accepted, and the far corner comes out as 5 + 16 - 1 = 20 and 6 + 7 - 1 = 12. Since the
// cursor ends up elsewhere, tests check the cursor before they call this.
Area ProbeConsoleWindow() {
  const Grid before = Snapshot();
  PlaceCursor(1, 1);
  ConsoleWrite('#');
  const Cells changed = ChangedCells(before);
  // The grid goes back before the result is judged, so the mark is gone even when the probe fails.
  std::memcpy(VideoMemory(), before.data(), before.size());
  // Exactly one cell must differ. None does if the cell already held '#' in the current colours,
  // and then there is no origin to report.
  if (changed.size() != 1) return {0, 0, 0, 0};
  int width = 1, height = 1;
  // Relies on PlaceCursor ignoring a position outside the window: the cursor then stays where it
  // was and the comparison fails. Counting down from the screen's width makes the first accepted
  // column the window's width.
  for (int c = 80; c >= 1; --c) {
    PlaceCursor(static_cast<std::uint8_t>(c), 1);
    if (CursorColumn() == c) {
      width = c;
      break;
    }
  }
  // The same search for the height. The cursor is still on row 1 from the loop above, so a refused
  // row cannot look accepted.
  for (int r = 25; r >= 1; --r) {
    PlaceCursor(1, static_cast<std::uint8_t>(r));
    if (CursorRow() == r) {
      height = r;
      break;
    }
  }
  const auto [left, top] = changed.front();
  return {left, top, left + width - 1, top + height - 1};
}

// A grid of varied cells, so that a restore that misses a cell or an
// attribute shows.
void FillWithPattern() {
  std::uint8_t* memory = VideoMemory();
  for (int n = 0; n < ScreenCellCount; ++n) {
    // Characters run from '!' (33) to 'z' (122) with period 90 and attributes repeat after 256
    // cells, so a pair of both would recur only after 11520 cells. Each of the 2000 cells is
    // therefore unique, and a restore that shifts cells shows as well.
    memory[2 * n] = static_cast<std::uint8_t>('!' + n % 90);
    memory[2 * n + 1] = static_cast<std::uint8_t>(n * 7 % 256);
  }
}

// Text, frame, title and footer each get a colour pair of their own (14 on 1, 15 on 1, 11 on 4, 10
// on 2), so a cell's attribute tells which part drew it. The coordinates are those of the
// interior; the frame lies one cell outside them and must be allowed for when choosing values.
void Define(std::uint8_t slot, int x1, int y1, int x2, int y2, std::uint8_t style,
            std::string_view title, std::uint8_t titleAlign = AlignCentre,
            std::string_view footer = "", std::uint8_t footerAlign = AlignCentre) {
  DefineWindow(WindowTable[slot], {.X1 = static_cast<std::uint8_t>(x1),
                                    .Y1 = static_cast<std::uint8_t>(y1),
                                    .X2 = static_cast<std::uint8_t>(x2),
                                    .Y2 = static_cast<std::uint8_t>(y2),
                                    .Text = {Colour::Yellow, Colour::Blue},
                                    .FrameStyle = style,
                                    .Frame = {Colour::White, Colour::Blue},
                                    .Title = title,
                                    .TitleAlign = titleAlign,
                                    .TitleColours = {Colour::LightCyan, Colour::Red},
                                    .Footer = footer,
                                    .FooterAlign = footerAlign,
                                    .FooterColours = {Colour::LightGreen, Colour::Green}});
}

std::uint8_t Open(std::uint8_t slot) {
  // 99 is neither of the results the tests expect, 0 for opened and 1 for refused, so a call that
  // left the status unset would fail the check.
  std::uint8_t status = 99;
  OpenWindow(slot, status);
  return status;
}

// The interior (2, 2)-(78, 24) puts the frame on columns 1 and 79 and rows 1 and 25: the box just
// fits the screen's height and leaves column 80 free.
void DefineMainWindow() {
  DefineWindow(WindowTable[1], {.X1 = 2, .Y1 = 2, .X2 = 78, .Y2 = 24,
                                .Text = {Colour::Yellow, Colour::Blue},
                                .FrameStyle = FrameSingle,
                                .Frame = {Colour::White, Colour::Blue},
                                .Title = "   VORT REBILLING UTILITY   ",
                                .TitleAlign = AlignCentre,
                                .TitleColours = {Colour::Yellow, Colour::Red},
                                .Footer = " ESC to EXIT ",
                                .FooterAlign = AlignCentre,
                                .FooterColours = {Colour::White, Colour::Red}});
}

// Every test starts with the module as at start-up: no window open, every
// slot zeroed, the whole screen as the console window, on a grid of
// background cells.
class WindowTest : public screen_test::GridTest {
 protected:
  void SetUp() override {
    // The grid's set-up comes first because it sets colours 7 on 0; InitWindows afterwards sets 14
    // on 0, the state the tests start from.
    GridTest::SetUp();
    ClearWindowTable();
    InitWindows();
  }
};

// ---- Start-up -------------------------------------------------------------

TEST_F(WindowTest, InitWindowsSetsTheBaseAndColoursButNotTheConsoleWindow) {
  // A window and a colour unlike those of the base, so that the checks below can tell what
  // InitWindows sets from what it leaves.
  SetConsoleWindow(5, 6, 20, 12);
  SetTextColour(3);
  InitWindows();
  EXPECT_EQ(WindowDepth, 0);
  EXPECT_EQ(BaseWindow.TextFg, 14);
  EXPECT_EQ(BaseWindow.TextBg, 0);
  EXPECT_EQ(BaseWindow.X1, 1);
  EXPECT_EQ(BaseWindow.Y1, 1);
  EXPECT_EQ(BaseWindow.X2, 80);
  EXPECT_EQ(BaseWindow.Y2, 25);
  EXPECT_EQ(ConsoleAttribute(), MakeAttribute(14, 0));
  // The base record spans the whole screen, yet the console window is still the one set above:
  // recording the base does not apply it.
  EXPECT_EQ(ProbeConsoleWindow(), (Area{5, 6, 20, 12}));
}

// ---- DefineWindow ---------------------------------------------------------

TEST_F(WindowTest, DefineWindowFillsTheRecordFromScratch) {
  WindowRec& w = WindowTable[3];
  // Non-zero bytes in the saved screen, which a zeroed slot would not have, make the final
  // comparison prove that DefineWindow clears it.
  std::memset(static_cast<void*>(&w.Saved), 0xAB, sizeof w.Saved);
  DefineWindow(w, {.X1 = 10, .Y1 = 5, .X2 = 40, .Y2 = 12,
                   .Text = {7, 1},
                   .FrameStyle = FrameDouble,
                   .Frame = {15, 2},
                   .Title = "Title",
                   .TitleAlign = AlignRight,
                   .TitleColours = {11, 3},
                   .Footer = "Foot",
                   .FooterAlign = AlignLeft,
                   .FooterColours = {12, 4}});
  // The constants appear here as their numbers: FrameDouble is 1, AlignRight 2 and AlignLeft 0. A
  // changed value of one of them fails this test too.
  EXPECT_EQ(std::vector<int>({w.X1, w.Y1, w.X2, w.Y2, w.TextFg, w.TextBg, w.FrameStyle, w.FrameFg,
                              w.FrameBg, w.TitleAlign, w.TitleFg, w.TitleBg, w.FooterAlign,
                              w.FooterFg, w.FooterBg}),
            std::vector<int>({10, 5, 40, 12, 7, 1, 1, 15, 2, 2, 11, 3, 0, 12, 4}));
  EXPECT_EQ(w.Title.view(), "Title");
  EXPECT_EQ(w.Footer.view(), "Foot");
  EXPECT_TRUE(w.Available);
  const ScreenImage zero{};
  EXPECT_EQ(std::memcmp(&w.Saved, &zero, sizeof zero), 0) << "the saved screen is emptied";
}

TEST_F(WindowTest, DefineWindowCutsTextsTo80Characters) {
  const std::string long_title(100, 'T');
  // The footer's first 80 characters differ from its tail, which shows that the cut keeps the
  // beginning of the text.
  const std::string long_footer = std::string(80, 'F') + "tail";
  Define(2, 10, 5, 40, 12, FrameSingle, long_title, AlignLeft, long_footer);
  EXPECT_EQ(WindowTable[2].Title.view(), std::string(80, 'T'));
  EXPECT_EQ(WindowTable[2].Footer.view(), std::string(80, 'F'));
}

TEST_F(WindowTest, DefineWindowMayTakeItsOwnTitleAgain) {
  Define(2, 10, 5, 40, 12, FrameSingle, "Keep me", AlignLeft, "And me");
  WindowRec& w = WindowTable[2];
  // The title and footer passed in come from the very record being filled, so DefineWindow must
  // not lose them when it starts the record from scratch.
  DefineWindow(w, {.X1 = 11, .Y1 = 6, .X2 = 41, .Y2 = 13,
                   .Text = {7, 0},
                   .FrameStyle = FrameSingle,
                   .Frame = {7, 0},
                   .Title = w.Title,
                   .TitleAlign = AlignLeft,
                   .TitleColours = {7, 0},
                   .Footer = w.Footer,
                   .FooterAlign = AlignLeft,
                   .FooterColours = {7, 0}});
  EXPECT_EQ(w.Title.view(), "Keep me");
  EXPECT_EQ(w.Footer.view(), "And me");
  EXPECT_EQ(w.X1, 11);
}

TEST_F(WindowTest, DefineWindowOnAnOpenSlotIsRefused) {
  Define(2, 10, 5, 40, 12, FrameSingle, "Open");
  // Taken before the window opens, this is the picture that closing has to bring back.
  const Grid underneath = Snapshot();
  ASSERT_EQ(Open(2), 0);
  // Row 1 lies outside the window and its frame. The text must still be gone after closing, since
  // the whole screen is restored and not just the box.
  WriteAt(1, 1, "scribble", 15, 0);

  // Had this call gone through, it would have emptied the saved screen of an open window, and
  // closing would have put back zeros.
  DefineWindow(WindowTable[2], {.X1 = 1, .Y1 = 1, .X2 = 80, .Y2 = 25,
                                .Text = {0, 0},
                                .FrameStyle = 5,
                                .Frame = {0, 0},
                                .Title = "Other",
                                .TitleAlign = 0,
                                .TitleColours = {0, 0},
                                .Footer = "",
                                .FooterAlign = 0,
                                .FooterColours = {0, 0}});
  EXPECT_EQ(WindowTable[2].X1, 10);
  EXPECT_EQ(WindowTable[2].Title.view(), "Open");
  EXPECT_FALSE(WindowTable[2].Available);

  // The saved screen is intact: closing puts back what lay beneath.
  CloseWindow();
  EXPECT_EQ(ChangedCells(underneath), Cells{});

  // Once closed, the slot may be defined again.
  Define(2, 20, 5, 40, 12, FrameSingle, "Again");
  // X1 moved from 10 to 20, so this definition was taken, and the Open after it shows that the
  // slot is available again.
  EXPECT_EQ(WindowTable[2].X1, 20);
  EXPECT_EQ(Open(2), 0);
}

// ---- Titles and footers ---------------------------------------------------

struct AlignCase {
  const char* name;
  std::uint8_t align;
  int column;  // first column of a 6-character text over the interior 10..40
};

// googletest looks for this function when it prints a parameter; without it a failure would show
// the struct's bytes.
void PrintTo(const AlignCase& c, std::ostream* out) { *out << c.name; }

class AlignmentTest : public WindowTest, public ::testing::WithParamInterface<AlignCase> {};

// The pictures take in one cell on either side of the text, which must still be frame line: a text
// one column off, or padded with blanks, fails. Rows 4 and 13 are Y1 - 1 and Y2 + 1.
TEST_P(AlignmentTest, TitleAndFooterStartOnTheAlignedColumn) {
  const AlignCase& c = GetParam();
  Define(2, 10, 5, 40, 12, FrameSingle, "TITLE!", c.align, "FOOTER", c.align);
  ASSERT_EQ(Open(2), 0);
  EXPECT_EQ(Picture(c.column - 1, 4, c.column + 6, 4), "─TITLE!─\n");
  EXPECT_EQ(Picture(c.column - 1, 13, c.column + 6, 13), "─FOOTER─\n");
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(CellAt(c.column + i, 4).Attr, MakeAttribute(11, 4));
    EXPECT_EQ(CellAt(c.column + i, 13).Attr, MakeAttribute(10, 2));
  }
}

// For the interior 10..40, left starts at X1 + 1 = 11, leaving one cell of line after the corner.
// Centre starts at 10 + (31 - 6) / 2 = 22, the half rounded down. Right starts at 40 - 6 - 1 = 33
// and ends on 38. A code that is none of the three falls back to left.
INSTANTIATE_TEST_SUITE_P(Codes, AlignmentTest,
                         ::testing::Values(AlignCase{"Left", AlignLeft, 11},
                                           AlignCase{"Centre", AlignCentre, 22},
                                           AlignCase{"Right", AlignRight, 33},
                                           AlignCase{"Code3IsLeft", 3, 11},
                                           AlignCase{"Code255IsLeft", 255, 11}),
                         [](const ::testing::TestParamInfo<AlignCase>& tested) {
                           return std::string(tested.param.name);
                         });

TEST_F(WindowTest, MainWindowShowsTitleAndFooterCentred) {
  DefineMainWindow();
  ASSERT_EQ(Open(1), 0);
  // The title's 28 characters, its blanks included, are centred over 77 columns: 2 + (77 - 28) / 2
  // = 26, so it covers 26..53. The footer's 13 start at 2 + (77 - 13) / 2 = 34 and end on 46.
  EXPECT_EQ(Picture(25, 1, 54, 1), "─   VORT REBILLING UTILITY   ─\n");
  EXPECT_EQ(Picture(33, 25, 47, 25), "─ ESC to EXIT ─\n");
  EXPECT_EQ(CellAt(26, 1).Attr, MakeAttribute(14, 4));
  EXPECT_EQ(CellAt(53, 1).Attr, MakeAttribute(14, 4));
  // Column 54 is the first cell after the title and has the frame's colours again, so the title's
  // red stops with its text.
  EXPECT_EQ(CellAt(54, 1).Attr, MakeAttribute(15, 1));
  EXPECT_EQ(CellAt(34, 25).Attr, MakeAttribute(15, 4));
  EXPECT_EQ(CellAt(46, 25).Attr, MakeAttribute(15, 4));
  // The frame's corners, and column 80 untouched.
  EXPECT_EQ(Picture(1, 1, 1, 1) + Picture(79, 1, 80, 1), "┌\n┐.\n");
  EXPECT_EQ(Picture(1, 25, 1, 25) + Picture(79, 25, 80, 25), "└\n┘.\n");
  for (int row = 1; row <= 25; ++row)
    EXPECT_EQ(CellAt(80, row).Ch, BackgroundChar) << "row " << row;
}

TEST_F(WindowTest, OpenWindowMakesTheClearedInteriorTheConsoleWindow) {
  DefineMainWindow();
  ASSERT_EQ(Open(1), 0);
  EXPECT_EQ(CursorColumn(), 1);
  EXPECT_EQ(CursorRow(), 1);
  EXPECT_EQ(ConsoleAttribute(), MakeAttribute(14, 1));
  for (int row = 2; row <= 24; ++row)
    for (int column = 2; column <= 78; ++column) {
      // ASSERT ends the test at the first wrong cell; with EXPECT a window that was not cleared
      // could report 23 * 77 = 1771 of them.
      ASSERT_EQ(CellAt(column, row).Ch, ' ') << column << ", " << row;
      ASSERT_EQ(CellAt(column, row).Attr, MakeAttribute(14, 1)) << column << ", " << row;
    }
  ConsoleWrite("Hi");
  EXPECT_EQ(Picture(2, 2, 3, 2), "Hi\n");
  EXPECT_EQ(ProbeConsoleWindow(), (Area{2, 2, 78, 24}));
}

// The texts are cut to X2 - X1, here 15 - 10 = 5, not to the interior's six columns: a
// left-aligned text starts at X1 + 1 = 11, and five characters end on column 15, right before the
// corner on 16.
TEST_F(WindowTest, LongTitleIsShortenedInTheRecordAndStaysSo) {
  // X2 - X1 = 5: room for five characters.
  Define(2, 10, 5, 15, 8, FrameSingle, "ABCDEFGHIJ", AlignLeft, "0123456789", AlignLeft);
  ASSERT_EQ(Open(2), 0);
  EXPECT_EQ(WindowTable[2].Title.view(), "ABCDE");
  EXPECT_EQ(WindowTable[2].Footer.view(), "01234");
  EXPECT_EQ(Picture(9, 4, 16, 4), "┌─ABCDE┐\n");
  EXPECT_EQ(Picture(9, 9, 16, 9), "└─01234┘\n");
  // Closing does not bring the long texts back; what OpenWindow cut off is gone from the record.
  CloseWindow();
  EXPECT_EQ(WindowTable[2].Title.view(), "ABCDE");
  EXPECT_EQ(WindowTable[2].Footer.view(), "01234");
}

TEST_F(WindowTest, OneColumnInteriorShortensTitleAndFooterToNothing) {
  // X1 equals X2, so the room X2 - X1 is 0. The window still opens, with its frame on columns 19
  // and 21 around the single column 20.
  Define(2, 20, 5, 20, 8, FrameSingle, "Title", AlignCentre, "Footer", AlignCentre);
  ASSERT_EQ(Open(2), 0);
  EXPECT_TRUE(WindowTable[2].Title.empty());
  EXPECT_TRUE(WindowTable[2].Footer.empty());
  EXPECT_EQ(Picture(18, 4, 22, 9),
            ".┌─┐.\n"
            ".│ │.\n"
            ".│ │.\n"
            ".│ │.\n"
            ".│ │.\n"
            ".└─┘.\n");
}

TEST_F(WindowTest, EmptyTitleAndFooterLeaveTheFrameLine) {
  Define(2, 10, 5, 14, 6, FrameDouble, "", AlignCentre, "", AlignCentre);
  ASSERT_EQ(Open(2), 0);
  EXPECT_EQ(Picture(9, 4, 15, 7),
            "╔═════╗\n"
            "║     ║\n"
            "║     ║\n"
            "╚═════╝\n");
}

// The cells a window may change: its interior, and the cells of a title on
// row Y1 - 1 and a footer on row Y2 + 1 where those lie on the screen.
struct UnframedCase {
  const char* name;
  int x1, y1, x2, y2;
  std::uint8_t style;
  // Where the text "Tt" or "Ff" starts; the test puts both at the left, so a drawn one begins at
  // X1 + 1.
  int titleColumn, titleRow;    // 0: no title drawn
  int footerColumn, footerRow;  // 0: no footer drawn
};

void PrintTo(const UnframedCase& c, std::ostream* out) { *out << c.name; }

class UnframedTest : public WindowTest, public ::testing::WithParamInterface<UnframedCase> {};

TEST_P(UnframedTest, DrawsOnlyTheInteriorAndTheCaptionsOnTheScreen) {
  const UnframedCase& c = GetParam();
  Define(2, c.x1, c.y1, c.x2, c.y2, c.style, "Tt", AlignLeft, "Ff", AlignLeft);
  const Grid before = Snapshot();
  ASSERT_EQ(Open(2), 0);
  // Filled row by row from the left, the order in which ChangedCells scans the grid; the vectors
  // are compared element by element, so another order would fail.
  Cells expected;
  for (int row = 1; row <= 25; ++row)
    for (int column = 1; column <= 80; ++column) {
      const bool inside = column >= c.x1 && column <= c.x2 && row >= c.y1 && row <= c.y2;
      // Each caption is two characters long, hence the + 2; the cells beside it must stay
      // background because no frame line is drawn.
      const bool title = c.titleColumn > 0 && row == c.titleRow && column >= c.titleColumn &&
                         column < c.titleColumn + 2;
      const bool footer = c.footerColumn > 0 && row == c.footerRow && column >= c.footerColumn &&
                          column < c.footerColumn + 2;
      if (inside || title || footer) expected.emplace_back(column, row);
    }
  EXPECT_EQ(ChangedCells(before), expected);
  // Without the guard, CellAt(0, 0) would compute cell -80 - 1 = -81 and read in front of screen
  // memory.
  if (c.titleColumn > 0) {
    EXPECT_EQ(Picture(c.titleColumn, c.titleRow, c.titleColumn + 1, c.titleRow), "Tt\n");
  }
  if (c.footerColumn > 0) {
    EXPECT_EQ(Picture(c.footerColumn, c.footerRow, c.footerColumn + 1, c.footerRow), "Ff\n");
  }
}

// One side off the screen drops the whole frame, not just that side. The captions depend on their
// own rows: with Y1 = 1 the title would be on row 0 and with Y2 = 25 the footer on row 26, so
// these are left out, while at the left or right edge both still show.
INSTANTIATE_TEST_SUITE_P(Cases, UnframedTest,
                         ::testing::Values(
                             // No frame for a style other than 0 and 1; the captions still show.
                             UnframedCase{"Style2", 10, 5, 30, 10, 2, 11, 4, 11, 11},
                             UnframedCase{"Style255", 10, 5, 30, 10, 255, 11, 4, 11, 11},
                             // An interior on the screen's edge: the frame box is off the screen.
                             UnframedCase{"TopEdge", 10, 1, 30, 10, FrameSingle, 0, 0, 11, 11},
                             UnframedCase{"LeftEdge", 1, 5, 30, 10, FrameSingle, 2, 4, 2, 11},
                             UnframedCase{"RightEdge", 10, 5, 80, 10, FrameDouble, 11, 4, 11, 11},
                             UnframedCase{"BottomEdge", 10, 5, 30, 25, FrameSingle, 11, 4, 0, 0},
                             UnframedCase{"WholeScreen", 1, 1, 80, 25, FrameSingle, 0, 0, 0, 0}),
                         [](const ::testing::TestParamInfo<UnframedCase>& tested) {
                           return std::string(tested.param.name);
                         });

// ---- Opening and closing --------------------------------------------------

TEST_F(WindowTest, TwoWindowsLeaveScreenCursorAndConsoleAsBefore) {
  // The first window opens over varied cells, so that its closing is tested on more than uniform
  // background.
  FillWithPattern();
  SetConsoleWindow(1, 1, 80, 25);
  PlaceCursor(17, 9);
  const Grid start = Snapshot();

  DefineMainWindow();
  ASSERT_EQ(Open(1), 0);
  ConsoleWrite("Inside the main window");
  PlaceCursor(5, 7);
  // The inner window must bring back this state, text included, and not merely a freshly cleared
  // main window.
  const Grid withMain = Snapshot();

  Define(2, 20, 8, 60, 12, FrameDouble, " Prompt ", AlignCentre, " Enter ", AlignRight);
  ASSERT_EQ(Open(2), 0);
  EXPECT_EQ(WindowDepth, 2);
  ConsoleWrite("In the prompt");
  // Changes of colour and a text across the main window's frame are traces that closing the inner
  // window has to remove.
  SetTextColour(2);
  SetBackColour(5);
  WriteAt(1, 1, "outside every window", 15, 0);

  CloseWindow();
  EXPECT_EQ(WindowDepth, 1);
  EXPECT_EQ(ChangedCells(withMain), Cells{});
  EXPECT_EQ(CursorColumn(), 5);
  EXPECT_EQ(CursorRow(), 7);
  // The colours are those of the main window's record, now on top of the stack, not the 2 on 5 set
  // above.
  EXPECT_EQ(ConsoleAttribute(), MakeAttribute(14, 1));
  EXPECT_EQ(ProbeConsoleWindow(), (Area{2, 2, 78, 24}));
  // The probe moved the cursor; screen and cursor are set back so that the second close starts
  // from the main window's known state.
  std::memcpy(VideoMemory(), withMain.data(), withMain.size());
  PlaceCursor(5, 7);

  CloseWindow();
  EXPECT_EQ(WindowDepth, 0);
  EXPECT_EQ(ChangedCells(start), Cells{});
  EXPECT_EQ(CursorColumn(), 17);
  EXPECT_EQ(CursorRow(), 9);
  // With no window left, the colours come from the base record: 14 on 0.
  EXPECT_EQ(ConsoleAttribute(), MakeAttribute(14, 0));
  EXPECT_EQ(ProbeConsoleWindow(), (Area{1, 1, 80, 25}));
}

TEST_F(WindowTest, OpenWindowSavesTheCursorRelativeToTheConsoleWindow) {
  SetConsoleWindow(30, 10, 50, 20);
  // In a window starting at (30, 10) this is screen cell (33, 12). The record must hold 4 and 3,
  // because restoring counts from the console window again.
  PlaceCursor(4, 3);
  Define(2, 10, 5, 40, 12, FrameSingle, "");
  ASSERT_EQ(Open(2), 0);
  EXPECT_EQ(WindowTable[2].Saved.CursorCol, 4);
  EXPECT_EQ(WindowTable[2].Saved.CursorRow, 3);
}

TEST_F(WindowTest, ClosingRestoresTheColoursTheRecordGivesNotTheCallers) {
  DefineMainWindow();
  ASSERT_EQ(Open(1), 0);
  // These colours are set without touching the main window's record, so closing the box returns to
  // the record's 14 on 1 and the 3 on 6 is lost. Callers that change colours must set them again
  // after a window closes.
  SetTextColour(3);
  SetBackColour(6);
  Define(4, 20, 8, 60, 12, FrameSingle, "Box");
  ASSERT_EQ(Open(4), 0);
  CloseWindow();
  EXPECT_EQ(ConsoleAttribute(), MakeAttribute(14, 1));
}

TEST_F(WindowTest, SecondOpenOfOneSlotIsRefusedAndChangesNothing) {
  Define(2, 10, 5, 40, 12, FrameSingle, "Once");
  ASSERT_EQ(Open(2), 0);
  // A cursor away from (1, 1) and a colour other than the record's: an open that went ahead would
  // reset both, and would also overwrite the saved screen.
  PlaceCursor(3, 4);
  SetTextColour(9);
  const Grid before = Snapshot();
  const std::uint8_t attribute = ConsoleAttribute();

  EXPECT_EQ(Open(2), 1);
  EXPECT_EQ(WindowDepth, 1);
  EXPECT_EQ(ChangedCells(before), Cells{});
  EXPECT_EQ(CursorColumn(), 3);
  EXPECT_EQ(CursorRow(), 4);
  EXPECT_EQ(ConsoleAttribute(), attribute);
  EXPECT_EQ(ProbeConsoleWindow(), (Area{10, 5, 40, 12}));
}

TEST_F(WindowTest, ClosedSlotIsNotAvailableUntilDefinedAgain) {
  Define(4, 10, 5, 40, 12, FrameSingle, "Box");
  ASSERT_EQ(Open(4), 0);
  CloseWindow();
  // Closing frees the place on the stack but not the slot; DefineWindow is what makes it
  // available, so each opening needs a definition before it.
  EXPECT_FALSE(WindowTable[4].Available);
  const Grid before = Snapshot();
  EXPECT_EQ(Open(4), 1);
  EXPECT_EQ(WindowDepth, 0);
  EXPECT_EQ(ChangedCells(before), Cells{});
  Define(4, 10, 5, 40, 12, FrameSingle, "Box");
  EXPECT_EQ(Open(4), 0);
}

TEST_F(WindowTest, SlotsNeverDefinedAndSlotsOutOfRangeAreRefused) {
  const Grid before = Snapshot();
  // Slots 1 to 5 are refused because the set-up left them zeroed and so not available; 0, 6 and
  // 255 because they are no window slots.
  for (std::uint8_t slot : {0, 1, 2, 3, 4, 5, 6, 255})
    EXPECT_EQ(Open(slot), 1) << "slot " << int(slot);
  EXPECT_EQ(WindowDepth, 0);
  EXPECT_EQ(ChangedCells(before), Cells{});
}

TEST_F(WindowTest, FullStackRefusesAnotherWindow) {
  for (std::uint8_t slot = 1; slot <= 5; ++slot) {
    // The windows run from (7, 3)-(41, 11) for slot 1 to (27, 7)-(45, 15) for slot 5, so each fits
    // on the screen with its frame.
    Define(slot, 2 + 5 * slot, 2 + slot, 40 + slot, 10 + slot, FrameSingle, "W");
    ASSERT_EQ(Open(slot), 0) << "slot " << int(slot);
  }
  ASSERT_EQ(WindowDepth, 5);
  // Every slot is open; make one look available to reach the stack's limit.
  WindowTable[3].Available = true;
  const Grid before = Snapshot();
  // With the slot marked available, the full stack is the one reason left for refusing.
  EXPECT_EQ(Open(3), 1);
  EXPECT_EQ(WindowDepth, 5);
  EXPECT_EQ(ChangedCells(before), Cells{});
  // The top entry is still slot 5: the refused call did not write its own number over it.
  EXPECT_EQ(WindowStack[5], 5);
}

TEST_F(WindowTest, WindowsCloseInReverseOrderOfOpening) {
  FillWithPattern();
  std::vector<Grid> beneath;
  // An order other than 1, 2, 3 shows that the stack follows the order of opening and not the slot
  // numbers.
  for (std::uint8_t slot : {1, 3, 2}) {
    beneath.push_back(Snapshot());
    // The three boxes overlap: (8, 4)-(51, 16), then (14, 6)-(53, 18), then (11, 5)-(52, 17).
    // Closing them in a wrong order would leave pieces of one in another.
    Define(slot, 5 + 3 * slot, 3 + slot, 50 + slot, 15 + slot, FrameSingle, "W");
    ASSERT_EQ(Open(slot), 0);
  }
  // The stack counts from 1, so entry 1 is the window opened first.
  EXPECT_EQ(std::vector<int>({WindowStack[1], WindowStack[2], WindowStack[3]}),
            std::vector<int>({1, 3, 2}));
  // beneath[i] was taken just before window i + 1 opened, so walking it backwards pairs each close
  // with the screen that window covered.
  for (int i = 2; i >= 0; --i) {
    CloseWindow();
    EXPECT_EQ(ChangedCells(beneath[static_cast<std::size_t>(i)]), Cells{})
        << "after closing window " << i + 1;
  }
}

TEST_F(WindowTest, CloseWithNothingOpenDoesNothing) {
  FillWithPattern();
  // Window, cursor and colour all differ from the base record's, so a close that wrongly fell back
  // to the base would be seen.
  SetConsoleWindow(10, 5, 40, 12);
  PlaceCursor(6, 2);
  SetTextColour(3);
  const Grid before = Snapshot();
  CloseWindow();
  EXPECT_EQ(WindowDepth, 0);
  EXPECT_EQ(ChangedCells(before), Cells{});
  EXPECT_EQ(CursorColumn(), 6);
  EXPECT_EQ(CursorRow(), 2);
  EXPECT_EQ(ConsoleAttribute(), MakeAttribute(3, 0));
  // Probed last, because the probe moves the cursor that the checks above read.
  EXPECT_EQ(ProbeConsoleWindow(), (Area{10, 5, 40, 12}));
}

}  // namespace
