// Drawing primitives on the 80 x 25 grid: where text, lines and frames land,
// which calls draw nothing, the attribute they write, and that they leave the
// console's window, cursor and colours alone. Positions are absolute, 1-based.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>

#include "tests/screen/grid_snapshot.h"

namespace {

using screen_test::BackgroundAttr;
using screen_test::BackgroundChar;
using screen_test::CellAt;
using screen_test::ChangedCells;
using screen_test::Grid;
using screen_test::GridTest;
using screen_test::Picture;
using screen_test::Snapshot;
using Cells = std::vector<std::pair<int, int>>;

using DrawingTest = GridTest;

// ---- WriteAt --------------------------------------------------------------

struct NoDrawCase {
  // Also becomes the last part of the GoogleTest test name, so it must be unique within one
  // instantiation and hold only letters, digits and underscores.
  const char* name;
  // Takes no arguments, so calls with quite different parameter lists fit in one table. The case
  // only stores the call; the test body makes it, after the grid has been set up.
  std::function<void()> draw;
  friend std::ostream& operator<<(std::ostream& out, const NoDrawCase& c) { return out << c.name; }
};

class DrawsNothingTest : public GridTest, public ::testing::WithParamInterface<NoDrawCase> {};

// The cases draw in 15 on 1, attribute 31, while the background attribute is 7. A cell written
// with any character therefore counts as changed, even if that character were the background's
// own.
TEST_P(DrawsNothingTest, LeavesGridUntouched) {
  const Grid before = Snapshot();
  GetParam().draw();
  EXPECT_EQ(ChangedCells(before), Cells{});
}

// The values sit just beyond a limit: columns 0 and 81, rows 0 and 26, and a count of 0. For the
// fills, corners at 5 and 6 leave nothing between them, since the inside would run from 6 to 5. A
// frame needs at least three columns and three rows, so 1 to 2 is one too few.
INSTANTIATE_TEST_SUITE_P(
    OutOfRange, DrawsNothingTest,
    ::testing::Values(
        NoDrawCase{"WriteAtEmptyText", [] { WriteAt(10, 10, "", 15, 1); }},
        NoDrawCase{"WriteAtColumn0", [] { WriteAt(0, 10, "ab", 15, 1); }},
        NoDrawCase{"WriteAtColumn81", [] { WriteAt(81, 10, "ab", 15, 1); }},
        NoDrawCase{"WriteAtColumn255", [] { WriteAt(255, 10, "ab", 15, 1); }},
        NoDrawCase{"WriteAtRow0", [] { WriteAt(10, 0, "ab", 15, 1); }},
        NoDrawCase{"WriteAtRow26", [] { WriteAt(10, 26, "ab", 15, 1); }},
        NoDrawCase{"HorizontalLineCount0", [] { DrawHorizontalLine(10, 10, 0, '-', 15, 1); }},
        NoDrawCase{"HorizontalLineRow26", [] { DrawHorizontalLine(10, 26, 5, '-', 15, 1); }},
        NoDrawCase{"HorizontalLineColumn81", [] { DrawHorizontalLine(81, 10, 5, '-', 15, 1); }},
        NoDrawCase{"VerticalLineCount0", [] { DrawVerticalLine(10, 10, 0, '|', 15, 1); }},
        NoDrawCase{"VerticalLineColumn0", [] { DrawVerticalLine(0, 10, 5, '|', 15, 1); }},
        NoDrawCase{"VerticalLineColumn81", [] { DrawVerticalLine(81, 10, 5, '|', 15, 1); }},
        NoDrawCase{"VerticalLineRow0", [] { DrawVerticalLine(10, 0, 5, '|', 15, 1); }},
        NoDrawCase{"VerticalLineRow26", [] { DrawVerticalLine(10, 26, 1, '|', 15, 1); }},
        NoDrawCase{"FillNoInsideColumns", [] { FillFrameInterior(5, 5, 6, 10, 15, 1); }},
        NoDrawCase{"FillNoInsideRows", [] { FillFrameInterior(5, 5, 10, 6, 15, 1); }},
        NoDrawCase{"SingleFrameTwoColumnsWide", [] { DrawSingleFrame(1, 1, 2, 3, 15, 1); }},
        NoDrawCase{"SingleFrameTwoRowsHigh", [] { DrawSingleFrame(1, 1, 3, 2, 15, 1); }},
        NoDrawCase{"SingleFrameColumn0", [] { DrawSingleFrame(0, 1, 5, 5, 15, 1); }},
        NoDrawCase{"SingleFrameColumn81", [] { DrawSingleFrame(1, 1, 81, 5, 15, 1); }},
        NoDrawCase{"SingleFrameRow0", [] { DrawSingleFrame(1, 0, 5, 5, 15, 1); }},
        NoDrawCase{"SingleFrameRow26", [] { DrawSingleFrame(1, 1, 5, 26, 15, 1); }},
        NoDrawCase{"SingleFrameReversedColumns", [] { DrawSingleFrame(10, 1, 5, 5, 15, 1); }},
        NoDrawCase{"SingleFrameReversedRows", [] { DrawSingleFrame(1, 10, 5, 5, 15, 1); }},
        NoDrawCase{"DoubleFrameTwoColumnsWide", [] { DrawDoubleFrame(1, 1, 2, 3, 15, 1); }},
        NoDrawCase{"DoubleFrameTwoRowsHigh", [] { DrawDoubleFrame(1, 1, 3, 2, 15, 1); }},
        NoDrawCase{"DoubleFrameColumn0", [] { DrawDoubleFrame(0, 1, 5, 5, 15, 1); }},
        NoDrawCase{"DoubleFrameColumn81", [] { DrawDoubleFrame(1, 1, 81, 5, 15, 1); }}),
    [](const ::testing::TestParamInfo<NoDrawCase>& tested) {
      return std::string(tested.param.name);
    });

TEST_F(DrawingTest, WriteAtPastColumn80GoesOnInTheNextRow) {
  const Grid before = Snapshot();
  // (79, 10) is cell 9 * 80 + 78 = 798, so the four characters take cells 798 to 801. Cell 800 is
  // column 1 of row 11, which is where C lands.
  WriteAt(79, 10, "ABCD", 14, 2);
  // ChangedCells lists cells in grid order, row by row, so the expected list must be in that order
  // too.
  EXPECT_EQ(ChangedCells(before), (Cells{{79, 10}, {80, 10}, {1, 11}, {2, 11}}));
  EXPECT_EQ(Picture(79, 10, 80, 10) + Picture(1, 11, 2, 11), "AB\nCD\n");
  EXPECT_EQ(CellAt(2, 11).Attr, 14 + 16 * 2);
}

TEST_F(DrawingTest, WriteAtStopsAtTheGridsLastCell) {
  const Grid before = Snapshot();
  // (78, 25) is cell 1997 and the grid ends at cell 1999, so three characters fit and Z is
  // dropped.
  WriteAt(78, 25, "WXYZ", 15, 0);
  EXPECT_EQ(ChangedCells(before), (Cells{{78, 25}, {79, 25}, {80, 25}}));
  EXPECT_EQ(Picture(78, 25, 80, 25), "WXY\n");
}

TEST_F(DrawingTest, WriteAtOfALongTextOnTheLastRowFillsOnlyThatRow) {
  const Grid before = Snapshot();
  // From cell 1920 only 80 of the 255 characters fit. If the other 175 came back at the top of the
  // grid, the count of changed cells would be more than 80.
  WriteAt(1, 25, std::string(255, 'x'), 15, 0);
  EXPECT_EQ(ChangedCells(before).size(), 80u);
  EXPECT_EQ(CellAt(80, 24).Ch, BackgroundChar);
  EXPECT_EQ(CellAt(80, 25).Ch, 'x');
}

TEST_F(DrawingTest, WriteAtKeepsEveryByteOfTheText) {
  std::string all;
  // Built as a std::string by appending, so that byte 0 is kept as a character and does not end
  // the text.
  for (int c = 0; c < 256; ++c) all += static_cast<char>(c);
  // Two calls make one run: 200 bytes from cell 160 end at cell 359, and cell 360 is (41, 5),
  // where the second call starts. Bytes such as 10 and 13 must be stored as characters here, not
  // acted on as line ends.
  WriteAt(1, 3, all.substr(0, 200), 7, 0);
  WriteAt(41, 5, all.substr(200), 7, 0);
  for (int c = 0; c < 256; ++c) {
    const int n = 2 * 80 + c;  // the run starts at (1, 3) and goes on without a break
    EXPECT_EQ(CellAt(n % 80 + 1, n / 80 + 1).Ch, c) << "byte " << c;
  }
}

struct AttributeCase {
  // The attribute is the foreground plus 16 times the background: 11 on 6 gives 11 + 96 = 107.
  std::uint8_t fg, bg, attribute;
  friend std::ostream& operator<<(std::ostream& out, const AttributeCase& c) {
    // The casts make the stream print numbers; a std::uint8_t would come out as a character.
    return out << int(c.fg) << " on " << int(c.bg) << " = " << int(c.attribute);
  }
};

class AttributeTest : public GridTest, public ::testing::WithParamInterface<AttributeCase> {};

TEST_P(AttributeTest, DrawingAndConsoleFormTheSameAttribute) {
  const auto [fg, bg, attribute] = GetParam();
  EXPECT_EQ(MakeAttribute(fg, bg), attribute);
  WriteAt(40, 12, "x", fg, bg);
  EXPECT_EQ(CellAt(40, 12).Attr, attribute);
  // Backgrounds of 8 and above are checked only through MakeAttribute and WriteAt. In the table
  // this concerns 15 on 15.
  if (bg < 8) {
    SetTextColour(fg);
    SetBackColour(bg);
    EXPECT_EQ(ConsoleAttribute(), attribute);
  }
}

// 7 on 0 and 0 on 7 give 7 and 112, so swapping foreground and background cannot pass. 15 on 15
// gives 255, the largest value a byte holds.
INSTANTIATE_TEST_SUITE_P(Colours, AttributeTest,
                         ::testing::Values(AttributeCase{11, 6, 107}, AttributeCase{15, 1, 31},
                                           AttributeCase{7, 0, 7}, AttributeCase{0, 7, 112},
                                           AttributeCase{14, 0, 14}, AttributeCase{15, 7, 127},
                                           AttributeCase{15, 15, 255}));

// ---- Lines ----------------------------------------------------------------

TEST_F(DrawingTest, HorizontalLineIsCutAtColumn80) {
  const Grid before = Snapshot();
  // Ten characters from column 75 would reach column 84; the six in columns 75 to 80 remain.
  DrawHorizontalLine(75, 7, 10, '=', 12, 0);
  EXPECT_EQ(ChangedCells(before), (Cells{{75, 7}, {76, 7}, {77, 7}, {78, 7}, {79, 7}, {80, 7}}));
}

TEST_F(DrawingTest, HorizontalLineNeverComesBackAtTheLeftEdge) {
  // Columns past 255 must not wrap around to small column numbers.
  const Grid before = Snapshot();
  // This line would end at column 299, which is 43 in a byte. It starts right of the grid, so row
  // 7 must stay empty, and the expected list holds cells of row 8 only.
  DrawHorizontalLine(200, 7, 100, '=', 12, 0);
  // Here the start is on the grid but the end, column 324, does not fit in a byte (it would be
  // 68). The eleven cells from 70 to 80 must still be drawn.
  DrawHorizontalLine(70, 8, 255, '=', 12, 0);
  Cells expected;
  for (int column = 70; column <= 80; ++column) expected.emplace_back(column, 8);
  EXPECT_EQ(ChangedCells(before), expected);
}

struct VerticalCase {
  // firstRow and lastRow are the rows expected after clipping: row 20 with count 10 would end at
  // row 29, so lastRow is 25. The fields are int so that they print as numbers and the loop over
  // the rows cannot overflow.
  int column, row, count, firstRow, lastRow;
  friend std::ostream& operator<<(std::ostream& out, const VerticalCase& c) {
    return out << "column " << c.column << " row " << c.row << " count " << c.count;
  }
};

class VerticalLineTest : public GridTest, public ::testing::WithParamInterface<VerticalCase> {};

TEST_P(VerticalLineTest, DrawsTheRowsUpToRow25) {
  const auto [column, row, count, firstRow, lastRow] = GetParam();
  const Grid before = Snapshot();
  DrawVerticalLine(static_cast<std::uint8_t>(column), static_cast<std::uint8_t>(row),
                   static_cast<std::uint8_t>(count), 179, 3, 1);
  Cells expected;
  for (int r = firstRow; r <= lastRow; ++r) expected.emplace_back(column, r);
  EXPECT_EQ(ChangedCells(before), expected);
  EXPECT_EQ(CellAt(column, firstRow).Ch, 179);
  EXPECT_EQ(CellAt(column, firstRow).Attr, 3 + 16);
}

// Row 1 with count 255 is the case where row plus count, 256, no longer fits in a byte; all 25
// rows are expected.
INSTANTIATE_TEST_SUITE_P(Cases, VerticalLineTest,
                         ::testing::Values(VerticalCase{10, 20, 10, 20, 25},
                                           VerticalCase{10, 25, 1, 25, 25},
                                           VerticalCase{80, 5, 3, 5, 7},
                                           VerticalCase{1, 1, 255, 1, 25},
                                           VerticalCase{40, 3, 4, 3, 6}));

// ---- Frames ---------------------------------------------------------------

TEST_F(DrawingTest, SmallestSingleFrameSurroundsOneCell) {
  const Grid before = Snapshot();
  DrawSingleFrame(1, 1, 3, 3, 14, 1);
  // The picture takes in one column and one row beyond the frame, so the dots show that nothing
  // was drawn past its right and bottom edges.
  EXPECT_EQ(Picture(1, 1, 4, 4),
            "┌─┐.\n"
            "│ │.\n"
            "└─┘.\n"
            "....\n");
  // Nine cells, not eight: the frame also blanks its interior, so the middle cell changes from a
  // dot to a space.
  EXPECT_EQ(ChangedCells(before).size(), 9u);
  for (int row = 1; row <= 3; ++row)
    for (int column = 1; column <= 3; ++column) EXPECT_EQ(CellAt(column, row).Attr, 14 + 16);
}

TEST_F(DrawingTest, SingleFrameInTheMiddleOfTheScreen) {
  const Grid before = Snapshot();
  DrawSingleFrame(16, 11, 35, 17, 15, 4);
  EXPECT_EQ(Picture(15, 10, 36, 18),
            "......................\n"
            ".┌──────────────────┐.\n"
            ".│                  │.\n"
            ".│                  │.\n"
            ".│                  │.\n"
            ".│                  │.\n"
            ".│                  │.\n"
            ".└──────────────────┘.\n"
            "......................\n");
  // Columns 16 to 35 are 20 and rows 11 to 17 are 7. The product counts the blanked interior as
  // well as the border.
  EXPECT_EQ(ChangedCells(before).size(), 20u * 7u);
  for (auto [column, row] : ChangedCells(before)) EXPECT_EQ(CellAt(column, row).Attr, 15 + 16 * 4);
}

TEST_F(DrawingTest, DoubleFrameUsesTheDoubleLineCharacters) {
  DrawDoubleFrame(5, 3, 9, 6, 14, 0);
  EXPECT_EQ(Picture(5, 3, 9, 6),
            "╔═══╗\n"
            "║   ║\n"
            "║   ║\n"
            "╚═══╝\n");
}

TEST_F(DrawingTest, MainFrameEndsOnRow25AndLeavesColumn80Alone) {
  DrawDoubleFrame(1, 1, 79, 25, 14, 0);
  for (int row = 1; row <= 25; ++row) {
    EXPECT_EQ(CellAt(80, row).Ch, BackgroundChar) << "row " << row;
    EXPECT_EQ(CellAt(80, row).Attr, BackgroundAttr) << "row " << row;
    // The right edge from top to bottom: 187 is the upper corner, 186 the vertical line and 188
    // the lower corner, as Picture maps them.
    EXPECT_EQ(CellAt(79, row).Ch, row == 1 ? 187 : row == 25 ? 188 : 186) << "row " << row;
  }
  EXPECT_EQ(CellAt(1, 25).Ch, 200);
  EXPECT_EQ(CellAt(40, 25).Ch, 205);
  EXPECT_EQ(CellAt(40, 12).Ch, ' ');
}

TEST_F(DrawingTest, FillFrameInteriorTouchesOnlyTheInside) {
  const Grid before = Snapshot();
  // The arguments are the corners of the frame, not of the area to fill: with 2 and 5 the inside
  // is columns and rows 3 to 4.
  FillFrameInterior(2, 2, 5, 5, 0, 7);
  EXPECT_EQ(ChangedCells(before), (Cells{{3, 3}, {4, 3}, {3, 4}, {4, 4}}));
  EXPECT_EQ(CellAt(3, 3).Ch, ' ');
  EXPECT_EQ(CellAt(3, 3).Attr, 112);
}

// ---- Console state --------------------------------------------------------

class LeavesConsoleAloneTest : public GridTest, public ::testing::WithParamInterface<NoDrawCase> {};

// With a window (5, 5)-(60, 20), the cursor at (7, 3) in it and 14 on 1, a
// character written after the primitive lands at screen (11, 7) in 30.
TEST_P(LeavesConsoleAloneTest, WindowCursorAndColoursStay) {
  // Window, cursor and colours all differ from what SetUp leaves, so a primitive that reset them
  // to the start-up state would be noticed as well.
  SetConsoleWindow(5, 5, 60, 20);
  PlaceCursor(7, 3);
  SetTextColour(14);
  SetBackColour(1);
  GetParam().draw();
  EXPECT_EQ(CursorColumn(), 7);
  EXPECT_EQ(CursorRow(), 3);
  EXPECT_EQ(ConsoleAttribute(), 14 + 16);
  // Written after the primitive, because several of the primitives draw over this cell. The window
  // starts at (5, 5), so the cursor at (7, 3) is screen column 5 + 7 - 1 = 11 and row 5 + 3 - 1 =
  // 7.
  ConsoleWrite('Z');
  EXPECT_EQ(CellAt(11, 7).Ch, 'Z');
  EXPECT_EQ(CellAt(11, 7).Attr, 14 + 16);
  PlaceCursor(56, 16);  // the window's bottom-right cell: still (5, 5)-(60, 20)
  EXPECT_EQ(CursorColumn(), 56);
  EXPECT_EQ(CursorRow(), 16);
}

// Unlike the cases above, these do draw, and most reach far outside the window set by the test.
// Their colours, 2 on 3, make attribute 50, which cannot be mistaken for the console's 30.
INSTANTIATE_TEST_SUITE_P(
    Primitives, LeavesConsoleAloneTest,
    ::testing::Values(
        NoDrawCase{"WriteAt", [] { WriteAt(1, 1, "text", 2, 3); }},
        NoDrawCase{"HorizontalLine", [] { DrawHorizontalLine(1, 24, 80, 196, 2, 3); }},
        NoDrawCase{"VerticalLine", [] { DrawVerticalLine(80, 1, 25, 179, 2, 3); }},
        NoDrawCase{"FillFrameInterior", [] { FillFrameInterior(1, 1, 80, 25, 2, 3); }},
        NoDrawCase{"SingleFrame", [] { DrawSingleFrame(1, 1, 80, 25, 2, 3); }},
        NoDrawCase{"DoubleFrame", [] { DrawDoubleFrame(2, 2, 40, 12, 2, 3); }}),
    [](const ::testing::TestParamInfo<NoDrawCase>& tested) {
      return std::string(tested.param.name);
    });

}  // namespace
