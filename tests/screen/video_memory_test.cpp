// Video memory access: runs of cells in and out of the grid (empty runs and
// runs clipped at cell 2000), the whole screen saved and restored with the
// cursor relative to the console window, and the cursor shapes as the BIOS
// cursor call records them. Cells are numbered 0..1999 from the top-left.
#include <gtest/gtest.h>

#include <array>
#include <ostream>
#include <string>

#include "tests/screen/grid_snapshot.h"

namespace {

using screen_test::CellAt;
using screen_test::ChangedCells;
using screen_test::Grid;
using screen_test::GridTest;
using screen_test::Snapshot;
using Cells = std::vector<std::pair<int, int>>;

using VideoMemoryTest = GridTest;

// Gives every cell a character and attribute of its own.
void FillWithPattern() {
  std::uint8_t* memory = VideoMemory();
  for (int n = 0; n < ScreenCellCount; ++n) {
    memory[2 * n] = static_cast<std::uint8_t>(n * 7);
    memory[2 * n + 1] = static_cast<std::uint8_t>(n / 7);
  }
}

// ---- Transfers -------------------------------------------------------------

TEST_F(VideoMemoryTest, CopyToScreenOfNoCellsChangesNothing) {
  const Grid before = Snapshot();
  const ScreenCell cell{'X', 0x1F};
  CopyToScreen(&cell, 0, 0);
  CopyToScreen(&cell, 1999, 0);
  EXPECT_EQ(ChangedCells(before), Cells{});
}

TEST_F(VideoMemoryTest, CopyFromScreenOfNoCellsLeavesTheDestination) {
  ScreenCell cell{'X', 0x1F};
  CopyFromScreen(0, &cell, 0);
  EXPECT_EQ(cell.Ch, 'X');
  EXPECT_EQ(cell.Attr, 0x1F);
}

TEST_F(VideoMemoryTest, CopyToScreenPlacesARunInGridOrder) {
  const std::array<ScreenCell, 3> run{{{'a', 1}, {'b', 2}, {'c', 3}}};
  const Grid before = Snapshot();
  CopyToScreen(run.data(), 79, 3);  // (80, 1), then (1, 2) and (2, 2)
  EXPECT_EQ(ChangedCells(before), (Cells{{80, 1}, {1, 2}, {2, 2}}));
  EXPECT_EQ(CellAt(80, 1).Ch, 'a');
  EXPECT_EQ(CellAt(2, 2).Attr, 3);
}

TEST_F(VideoMemoryTest, CopyToScreenDropsWhatWouldPassTheGridsEnd) {
  const std::array<ScreenCell, 5> run{{{'1', 1}, {'2', 2}, {'3', 3}, {'4', 4}, {'5', 5}}};
  const Grid before = Snapshot();
  CopyToScreen(run.data(), 1998, 5);
  CopyToScreen(run.data(), 2000, 5);
  CopyToScreen(run.data(), 65535, 5);
  EXPECT_EQ(ChangedCells(before), (Cells{{79, 25}, {80, 25}}));
  EXPECT_EQ(CellAt(79, 25).Ch, '1');
  EXPECT_EQ(CellAt(80, 25).Ch, '2');
}

TEST_F(VideoMemoryTest, CopyFromScreenReadsOnlyCellsInTheGrid) {
  FillWithPattern();
  std::array<ScreenCell, 5> out;
  out.fill({'-', 0xEE});
  CopyFromScreen(1998, out.data(), 5);
  EXPECT_EQ(out[0].Ch, CellAt(79, 25).Ch);
  EXPECT_EQ(out[1].Attr, CellAt(80, 25).Attr);
  for (int i = 2; i < 5; ++i) {
    EXPECT_EQ(out[i].Ch, '-') << i;
    EXPECT_EQ(out[i].Attr, 0xEE) << i;
  }
  out.fill({'-', 0xEE});
  CopyFromScreen(2000, out.data(), 5);
  EXPECT_EQ(out[0].Ch, '-');
}

// ---- Save and restore --------------------------------------------------------

TEST_F(VideoMemoryTest, SaveAndRestoreBringBackEveryCellAndTheCursor) {
  FillWithPattern();
  PlaceCursor(10, 5);
  ScreenImage image;
  SaveScreen(image);
  const Grid saved = Snapshot();
  EXPECT_EQ(image.CursorCol, 10);
  EXPECT_EQ(image.CursorRow, 5);

  WriteAt(1, 1, std::string(200, '#'), 15, 4);
  PlaceCursor(70, 20);
  RestoreScreen(image);
  EXPECT_EQ(ChangedCells(saved), Cells{});
  EXPECT_EQ(CursorColumn(), 10);
  EXPECT_EQ(CursorRow(), 5);
}

TEST_F(VideoMemoryTest, ImageCellsFollowGridOrder) {
  FillWithPattern();
  ScreenImage image;
  SaveScreen(image);
  EXPECT_EQ(image.Cells[0].Ch, CellAt(1, 1).Ch);
  EXPECT_EQ(image.Cells[81].Ch, CellAt(2, 2).Ch);
  EXPECT_EQ(image.Cells[1999].Attr, CellAt(80, 25).Attr);
}

// The image's cursor counts from the window current when it was taken; a
// restore places it relative to the window current then.
TEST_F(VideoMemoryTest, RestoredCursorIsRelativeToTheCurrentWindow) {
  PlaceCursor(10, 5);
  ScreenImage image;
  SaveScreen(image);

  SetConsoleWindow(2, 2, 79, 24);
  RestoreScreen(image);
  EXPECT_EQ(CursorColumn(), 10);
  EXPECT_EQ(CursorRow(), 5);
  ConsoleWrite('@');  // shows where the cursor stands on the screen
  EXPECT_EQ(CellAt(11, 6).Ch, '@');
}

TEST_F(VideoMemoryTest, RestoredCursorOutsideTheWindowStaysPut) {
  PlaceCursor(79, 25);
  ScreenImage image;
  SaveScreen(image);

  SetConsoleWindow(2, 2, 79, 24);  // 78 x 23: (79, 25) lies outside it
  PlaceCursor(3, 4);
  RestoreScreen(image);
  EXPECT_EQ(CursorColumn(), 3);
  EXPECT_EQ(CursorRow(), 4);
}

TEST_F(VideoMemoryTest, SaveScreenLeavesTheScreenAlone) {
  FillWithPattern();
  const Grid before = Snapshot();
  ScreenImage image;
  SaveScreen(image);
  EXPECT_EQ(ChangedCells(before), Cells{});
}

// ---- Row marks ----------------------------------------------------------------

// The rows top..bottom (1-based) as the grid's row marks name them.
std::uint32_t Rows(int top, int bottom) {
  std::uint32_t rows = 0;
  for (int r = top; r <= bottom; ++r) rows |= std::uint32_t{1} << (r - 1);
  return rows;
}

// The terminal looks only at the rows marked written: every way of writing
// the grid marks exactly the rows it writes, else a change would never show.
TEST_F(VideoMemoryTest, EveryWriteMarksTheRowsItWrites) {
  struct Case {
    const char* name;
    void (*write)();
    std::uint32_t rows;
  };
  const Case cases[] = {
      {"a run past a row's end", [] {
         const std::array<ScreenCell, 3> run{{{'a', 1}, {'b', 2}, {'c', 3}}};
         CopyToScreen(run.data(), 5 * ScreenColumns - 1, 3);
       }, Rows(5, 6)},
      {"a run clipped at the grid's end", [] {
         const std::array<ScreenCell, 3> run{{{'a', 1}, {'b', 2}, {'c', 3}}};
         CopyToScreen(run.data(), ScreenCellCount - 1, 3);
       }, Rows(25, 25)},
      {"no cells", [] { CopyToScreen(nullptr, 0, 0); }, 0},
      {"a text", [] { WriteAt(79, 10, "abcd", 14, 1); }, Rows(10, 11)},
      {"a frame", [] { DrawSingleFrame(16, 11, 35, 17, 15, 1); }, Rows(11, 17)},
      {"console text that wraps", [] {
         SetConsoleWindow(3, 12, 38, 14);
         ConsoleWrite(std::string(40, 'x'));
       }, Rows(12, 13)},
      {"a character of its own", [] {
         SetConsoleWindow(3, 12, 38, 14);
         PlaceCursor(5, 3);
         ConsoleWrite('y');
       }, Rows(14, 14)},
      {"the console window scrolling", [] {
         SetConsoleWindow(3, 12, 38, 14);
         PlaceCursor(1, 3);
         ConsoleWrite("\n");
       }, Rows(12, 14)},
      {"the console window cleared", [] {
         SetConsoleWindow(3, 4, 38, 6);
         ClearConsoleWindow();
       }, Rows(4, 6)},
      {"screen memory itself", [] { VideoMemory()[2 * 100] = 'z'; }, Rows(1, 25)},
  };
  for (const Case& c : cases) {
    TakeWrittenVideoRows();
    c.write();
    EXPECT_EQ(TakeWrittenVideoRows(), c.rows) << c.name;
    EXPECT_EQ(TakeWrittenVideoRows(), 0u) << c.name << ": taken once";
  }
}

// ---- Cursor shapes -------------------------------------------------------------

struct CursorCase {
  const char* name;
  bool colour;
  std::uint8_t normalStart, normalEnd;
  friend std::ostream& operator<<(std::ostream& out, const CursorCase& c) { return out << c.name; }
};

class CursorShapeTest : public GridTest, public ::testing::WithParamInterface<CursorCase> {
 protected:
  void TearDown() override { InitScreen(); }
};

TEST_P(CursorShapeTest, HideThenNormalWhateverTheShapeBefore) {
  const auto& c = GetParam();
  ColourAdapter = c.colour;  // stands for InitScreen on that adapter
  BiosSetCursorType(0, 7);   // a full block, as the user may have had it
  std::uint8_t start = 0, end = 0;

  HideCursor();
  BiosGetCursorType(start, end);
  EXPECT_EQ(start, 32);
  EXPECT_EQ(end, 32);

  ShowNormalCursor();
  BiosGetCursorType(start, end);
  EXPECT_EQ(start, c.normalStart);
  EXPECT_EQ(end, c.normalEnd);
}

INSTANTIATE_TEST_SUITE_P(Adapters, CursorShapeTest,
                         ::testing::Values(CursorCase{"Colour", true, 6, 7},
                                           CursorCase{"Monochrome", false, 12, 13}),
                         [](const ::testing::TestParamInfo<CursorCase>& tested) {
                           return std::string(tested.param.name);
                         });

TEST_F(VideoMemoryTest, InitScreenFindsTheColourAdapterOutsideModeSeven) {
  ColourAdapter = false;
  InitScreen();
  EXPECT_EQ(ColourAdapter, BiosVideoMode() != 7);
}

}  // namespace
