// The byte floor of an exact repaint: the fewest bytes that take a terminal
// from what it shows to a wanted screen, every cell exact (glyph, colours,
// flags) and the cursor where it must stand, on a terminal of a given kind
// (with or without background-colour erase and the repeat of a glyph, no
// left and right margins, the scroll region already set). Rows and columns
// count from 0.
//
// What a repaint may use, each at its shortest ANSI form: one scroll of the
// region by a line (a line feed at its bottom row, or CSI 1 S) or none; the
// cells' glyphs in UTF-8 (a stretch of one glyph as the glyph and CSI n b,
// where the terminal repeats); cursor moves (CSI row;col H, CSI row H for the
// first column, CSI n C and D, a carriage return, line feeds, backspaces,
// or the cells in between sent again where they show in the current look);
// SGR in its shortest form from the look the terminal has (the parts that
// change, or a reset and the new look's parts). The cells that differ are
// grouped in runs of one look along a row (with the cells between that
// need nothing but show in that look, where sending them again costs no
// more than a move over them); the order of the runs is the cheapest one
// (searched over every order up to 12 runs, in row order beyond).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace byte_floor {

// A look: colours as palette indices (-1: the terminal's default) and flags.
struct Look {
  int fg = -1, bg = -1;
  bool bold = false, underline = false, blink = false, reverse = false;
  bool operator==(const Look&) const = default;
};

struct Cell {
  std::string glyph = " ";  // its UTF-8 bytes
  Look look;
  bool operator==(const Cell&) const = default;
};

// A terminal's screen and state.
struct Screen {
  int rows = 0, columns = 0;
  std::vector<Cell> cells;  // rows * columns, row by row
  int cursorRow = 0, cursorColumn = 0;
  Look pen;  // the look the terminal writes in now
  const Cell& At(int row, int column) const {
    return cells[static_cast<std::size_t>(row * columns + column)];
  }
};

struct Kind {
  // An erase (and a scroll) fills in the pen's look, else the default one.
  bool backColourErase = false;
  bool repeat = false;                  // CSI n b repeats the glyph written last n more times
  int regionTop = 0, regionBottom = 0;  // the scroll region the terminal has
};

// The fewest bytes from shown to wanted (whose cursor is where it must end).
long FewestBytes(const Kind& kind, const Screen& shown, const Screen& wanted);

// The bytes of the shortest SGR from look from to look to (0 when equal).
int LookBytes(const Look& from, const Look& to);

}  // namespace byte_floor
