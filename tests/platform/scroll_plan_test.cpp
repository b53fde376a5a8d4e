// The scroll planner deciding between a scroll and the cells alone, in
// bytes: a framed view of eight rows whose bill moved a line, with and
// without margins and with and without a known erase, rows that differ in a
// digit from their neighbours, a move back up, rows that did not move, and
// margins the terminal has already.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/terminal/scroll_plan.h"

namespace {

constexpr int Rows = 10;
constexpr std::uint8_t View = 0x6B;   // the view's look (11 on 6)
constexpr std::uint8_t Plain = 0x07;  // column 80's look

PlanCell Cell(char ch, std::uint8_t look) {
  const std::uint8_t bytes[2] = {static_cast<std::uint8_t>(ch), look};
  PlanCell cell;
  std::memcpy(&cell, bytes, sizeof cell);
  return cell;
}

// A screen of Rows rows: rows 1..8 a framed view ('|' in columns 0 and 78,
// the text from column 3, column 79 in another look), rows 0 and 9 its frame.
struct Screen {
  std::vector<PlanCell> cells = std::vector<PlanCell>(Rows * PlanColumns, Cell(' ', View));

  Screen() {
    for (int r = 0; r < Rows; ++r) {
      const bool edge = r == 0 || r == Rows - 1;
      for (int c = 0; c < PlanColumns - 1; ++c) {
        if (edge || c == 0 || c == PlanColumns - 2) Put(r, c, edge ? '-' : '|');
      }
      cells[r * PlanColumns + PlanColumns - 1] = Cell(' ', Plain);
    }
  }
  void Put(int r, int c, char ch) { cells[r * PlanColumns + c] = Cell(ch, View); }
  // The view with texts in rows 1.. on (the rest of each row blank).
  Screen& Show(const std::vector<std::string>& texts) {
    for (std::size_t k = 0; k < texts.size(); ++k) {
      for (std::size_t i = 0; i < texts[k].size(); ++i) {
        Put(static_cast<int>(k) + 1, 3 + static_cast<int>(i), texts[k][i]);
      }
    }
    return *this;
  }
};

// Eight lines of a bill from line `first` on: words of various lengths, or numbers.
std::vector<std::string> Bill(int first, bool numbered) {
  static const char* const Words[] = {"ACCOUNT 000123 VORT UTILITIES", "KWH 0001234.5", "AMOUNT DUE 00123.45 DUE DATE",
                                      "METER READING PREVIOUS 012345 PRESENT 013579", "", "CHARGES 00045.10 TAX",
                                      "TOTAL", "PAGE 2 OF 3 CONTINUED OVERLEAF"};
  std::vector<std::string> lines;
  for (int k = first; k < first + 8; ++k) {
    lines.push_back(numbered ? "LINE 00000" + std::to_string(k) : Words[k % 8] + std::string(" ") + std::to_string(k));
  }
  return lines;
}

struct Terminal {
  bool margins;      // it has left and right margins
  bool erasedKnown;  // scrolling erases in the view's look
  int marginLeft = 0, marginRight = PlanColumns - 1;
};

ScrollPlan Plan(const Screen& shown, const Screen& wanted, const Terminal& terminal) {
  PlanGrid grid;
  grid.rows = Rows;
  grid.wanted = wanted.cells.data();
  grid.shown = shown.cells.data();
  grid.shownKnown = (1u << Rows) - 1;
  for (int r = 0; r < Rows; ++r) {
    if (std::memcmp(&shown.cells[r * PlanColumns], &wanted.cells[r * PlanColumns], 2 * PlanColumns) != 0) {
      grid.pending |= 1u << r;
    }
  }
  PlanTerminal t;
  t.up = t.down = true;
  t.margins = terminal.margins ? 8 : -1;
  t.fullWidth = 3;
  t.erasedKnown = terminal.erasedKnown;
  t.erased = Cell(' ', View);
  t.regionTop = 1;  // the view's rows, as after an earlier scroll
  t.regionBottom = Rows - 2;
  t.marginLeft = terminal.marginLeft;
  t.marginRight = terminal.marginRight;
  return PlanScroll(grid, t);
}

struct Case {
  const char* name;
  int shownFrom, wantedFrom;  // the bill's line on the view's first row
  bool numbered;
  Terminal terminal;
  int shift, top, bottom, left, right;  // shift 0: the cells alone
};

TEST(ScrollPlan, ScrollOrCellsAloneByTheirBytes) {
  const Case cases[] = {
      // A line on: the view's rows move up, its last row is painted anew;
      // with margins the frame and the last column stay where they are.
      {"down, full width", 1, 2, false, {false, true}, 1, 1, 8, 0, PlanColumns - 1},
      {"down, margins", 1, 2, false, {true, true}, 1, 1, 8, 1, PlanColumns - 3},
      {"up, margins", 2, 1, false, {true, true}, -1, 1, 8, 1, PlanColumns - 3},
      // Where scrolling leaves cells the view must paint in full, a short text still scrolls.
      {"down, erase not known", 1, 2, false, {false, false}, 1, 1, 8, 0, PlanColumns - 1},
      // Rows that differ from their neighbours in one digit: sent alone when
      // the scroll would paint a whole row, moved in the digit's column and
      // after it where the terminal has margins.
      {"numbers, erase not known", 301, 302, true, {false, false}, 0, 0, 0, 0, PlanColumns - 1},
      {"numbers, full width", 301, 302, true, {false, true}, 0, 0, 0, 0, PlanColumns - 1},
      {"numbers, margins", 301, 302, true, {true, true}, 1, 1, 8, 15, PlanColumns - 3},
      // Margins the terminal has already serve when they do as well.
      {"numbers, margins set", 301, 302, true, {true, true, 14, PlanColumns - 3}, 1, 1, 8, 14, PlanColumns - 3},
      {"numbers, other margins set", 301, 302, true, {true, true, 20, 30}, 1, 1, 8, 15, PlanColumns - 3},
      // Nothing moved: no scroll.
      {"new bill", 1, 41, false, {true, true}, 0, 0, 0, 0, PlanColumns - 1},
  };
  for (const Case& c : cases) {
    Screen shown, wanted;
    shown.Show(Bill(c.shownFrom, c.numbered));
    wanted.Show(Bill(c.wantedFrom, c.numbered));
    const ScrollPlan plan = Plan(shown, wanted, c.terminal);
    EXPECT_EQ(plan.shift, c.shift) << c.name;
    if (plan.shift == 0 || c.shift == 0) continue;
    EXPECT_EQ(plan.top, c.top) << c.name;
    EXPECT_EQ(plan.bottom, c.bottom) << c.name;
    EXPECT_EQ(plan.left, c.left) << c.name;
    EXPECT_EQ(plan.right, c.right) << c.name;
    EXPECT_GT(plan.saved, 0) << c.name;
    // Every moved row lands as it should; the row left behind is painted.
    const std::uint32_t moved = c.shift > 0 ? 0b0011111110u : 0b0111111100u;
    EXPECT_EQ(plan.settled, moved) << c.name;
  }
}

TEST(ScrollPlan, NoScrollForOneRowOrWithoutScrolling) {
  Screen shown, wanted;
  shown.Show(Bill(1, false));
  wanted.Show(Bill(1, false));
  wanted.Put(4, 3, '#');
  EXPECT_EQ(Plan(shown, wanted, {true, true}).shift, 0) << "one row changed";
  wanted.Show(Bill(2, false));
  PlanGrid grid{Rows, wanted.cells.data(), shown.cells.data(), (1u << Rows) - 1, (1u << Rows) - 1};
  PlanTerminal cannot;  // neither up nor down
  EXPECT_EQ(PlanScroll(grid, cannot).shift, 0);
}

}  // namespace
