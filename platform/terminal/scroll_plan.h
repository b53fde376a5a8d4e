// The scroll planner: before the cells that differ are sent, whether the
// terminal's own scrolling should first move some of the rows it shows, and
// which rows and columns it should move, weighed in the bytes each way
// sends. It is pure: it reads what the terminal shows, what it should show
// and what the terminal's strings cost; the terminal layer carries the plan
// out (terminal.cpp).
#pragma once

#include <cstdint>

// A cell as the planner compares it: equal values show alike. The cell's
// bytes are a character byte and then a look byte, as in screen memory.
using PlanCell = std::uint16_t;
inline constexpr int PlanColumns = 80;
inline constexpr int PlanMaxRows = 32;

// What the terminal shows and what it should show, row by row from the top
// (rows 0-based, PlanColumns cells each).
struct PlanGrid {
  int rows = 0;                      // at most PlanMaxRows
  const PlanCell* wanted = nullptr;  // what each cell should show
  const PlanCell* shown = nullptr;   // what it shows
  std::uint32_t shownKnown = 0;      // bit r: shown row r is known; a row not known matches nothing
  std::uint32_t pending = 0;         // bit r: wanted row r differs from shown; every other row is equal
};

// The bytes of the terminal's strings, and what it has now.
struct PlanTerminal {
  int address = 8;     // a cursor address
  int rowStep = 3;     // a move from one row to a cell of the next
  int region = 8;      // setting the scroll region's top and bottom
  int margins = -1;    // setting left and right margins; -1: the terminal has none
  int fullWidth = 0;   // setting the margins back to the full width
  int look = 10;       // changing the look
  int eraseLook = 0;   // taking the look that scrolling erases in
  bool up = false, down = false;  // it can scroll rows up, down
  bool erasedKnown = false;       // scrolling leaves erased: a value that
  PlanCell erased = 0;            // wanted cells may equal, when known
  int wideGlyph = 1;   // sending a glyph outside printable ASCII
  int regionTop = -1, regionBottom = -1;     // the scroll region it has; -1: not known
  int marginLeft = 0, marginRight = PlanColumns - 1;  // its margins; -1: not known
};

struct ScrollPlan {
  int shift = 0;            // rows move up by shift (> 0) or down by -shift (< 0); 0: no scroll
  int top = 0, bottom = 0;  // the rows the scroll region spans, inclusive
  int left = 0, right = PlanColumns - 1;  // the columns it spans, inclusive
  long saved = 0;           // the bytes the plan saves against sending the cells alone
  std::uint32_t settled = 0;  // bit r: row r shows what it should once the scroll is done
};

// The update that sends the fewest bytes: one scroll, then the cells that
// still differ, or the cells alone (shift 0).
ScrollPlan PlanScroll(const PlanGrid& grid, const PlanTerminal& terminal);

// A set of columns: column c is bit c of low (c < 64) or bit c - 64 of high.
// (Left uninitialised unless initialised: ColumnBits{} is the empty set.)
struct ColumnBits {
  std::uint64_t low, high;
};
// The columns where rows a and b (PlanColumns cells each) differ.
ColumnBits DifferingColumns(const PlanCell* a, const PlanCell* b);
