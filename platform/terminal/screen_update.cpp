// The screen update: brings the terminal up to date with screen memory,
// sending only what differs from what it shows, in one write.
//
// Coordinates: the terminal's rows and columns, 0-based; screen memory's
// cell (column c, row r), 1-based, stands at terminal row r - 1 and column
// c - 1, and cells beyond the 80 x 25 area stay blank. Looks are PC
// attributes (or PlainLook), set with the strings worked out at take-over
// (Table); cursor moves are the terminal's terminfo strings.
//
// The update keeps a copy of what the terminal shows (Shown): every cell's
// glyph and look as last sent, or "unknown", and beside it the screen-memory
// cell each row was written from. It looks only at the rows screen memory
// marks as written since, and at the rows a scroll moved. Where the scroll
// planner (scroll_plan.h) finds it costs fewer bytes, rows that moved up or
// down move first with the terminal's own scrolling inside a scroll region
// (and, on terminals that have them, inside left and right margins, so that
// the columns beside a window stay where they are); then the cells that
// still differ go, with the cheapest cursor moves and colour changes: row
// by row, or look by look where that changes the look fewer times (each
// way counted exactly, and the cheaper sent), and the whole update leaves
// in one write.
#include "platform/terminal/screen_update.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "platform/terminal/scroll_plan.h"
#include "platform/terminal/terminal_output.h"
#include "platform/terminal/terminal_state.h"
#include "platform/terminal/terminfo_strings.h"
#include "platform/terminal/video.h"

namespace {

// A cell of a row to write: its column and what it shows as.
struct RowCell {
  std::uint8_t x;
  std::uint32_t key;
};

// One update's bookkeeping, and what the terminal's strings cost, worked
// out as first needed.
struct UpdateState {
  // Bit y: row y of screen memory may differ from what the terminal shows:
  // written since (the grid's own marks), moved by a scroll, or not yet
  // shown in full. The rows not named show what memory holds.
  std::uint32_t rowsToCheck = 0;
  // Screen memory's cells as PlanCells, copied for the rows checked in one
  // update (all of them at once where the update plans a scroll).
  std::array<PlanCell, ScreenCellCount> memory;
  bool memoryCopied = false;
  std::string out;  // one update's bytes
  // Cursor addresses of the screen's cells, filled in as they are first needed.
  std::array<std::string, ScreenCellCount> cursorAddresses;
  // Moves of the cursor to the right and to the left by 1..79 columns,
  // filled in as first needed; and the repeats of the glyph just written
  // 1..79 more times (empty: none of the form CSI n b).
  std::array<std::string, ScreenColumns> rightMoves, leftMoves, repeats;
  std::array<bool, ScreenColumns> repeatKnown{};
  // What this terminal's strings cost, for the scroll planner; the margins
  // and what the terminal has now are filled in at each update.
  PlanTerminal planCosts;
  // The scroll by one line the update before made (1 up, -1 down), if it
  // made one; 0 otherwise.
  int lastShift = 0;
  std::string spare;  // the bytes of one way, while another is weighed
  // The first cell an update's cells write, noted once firstCellRow is set
  // to -2 (-1: none written).
  int firstCellRow = -1, firstCellColumn = -1;
  // The cells of each row to write, when they are written look by look.
  std::array<std::array<RowCell, ScreenColumns>, ScreenRows> toDo;
  std::array<int, ScreenRows> toDoCount{};
};

UpdateState Update;

// What cell (ch, attr) of screen memory shows as.
std::uint32_t CellKey(std::uint8_t ch, std::uint8_t attr) {
  if (ch == 0 || ch == 255 || Table.invisible[attr]) ch = ' ';
  return static_cast<std::uint32_t>(ch) << 16 | Table.lookClass[attr];
}

bool IsBlankKey(std::uint32_t key) { return (key & 0xFFFF0000u) == BlankGlyph; }

// A cell of screen memory as one PlanCell, its bytes in memory order.
PlanCell RawCell(std::uint8_t ch, std::uint8_t attr) {
  const std::uint8_t bytes[2] = {ch, attr};
  PlanCell cell;
  std::memcpy(&cell, bytes, sizeof cell);
  return cell;
}

// The rows 0..rows - 1 as bits.
std::uint32_t RowBits(int rows) {
  return rows >= 32 ? ~std::uint32_t{0} : (std::uint32_t{1} << rows) - 1;
}

// The look class of a look (an attribute or PlainLook).
std::uint32_t ClassOf(int look) { return look == PlainLook ? PlainLook : Table.lookClass[look]; }

// True when a cell written in the terminal's current look shows as key.
bool LookShows(std::uint32_t key) {
  return Shown.look != NoLook && (key & 0xFFFF) == ClassOf(Shown.look);
}

// What an erase leaves in the cells when the terminal's look is look, if
// the look is colours alone: a blank in that look on a terminal with
// background-colour erase, a blank in the plain look on any other; nothing
// known for a look with flags.
std::uint32_t ErasedCellKeyFor(int look) {
  if (look == NoLook || (look != PlainLook && Table.look[look].flags != 0)) return UnknownCell;
  return BlankGlyph | (Terminal.s.backColourErase ? ClassOf(look) : PlainLook);
}

std::uint32_t ErasedCellKey() { return ErasedCellKeyFor(Shown.look); }

// A cell of screen memory that shows as what an erase in look leaves, into
// raw; false when no cell does.
bool ErasedRawCell(int look, PlanCell& raw) {
  const std::uint32_t key = ErasedCellKeyFor(look);
  if (key == UnknownCell) return false;
  const int attr =
      (key & 0xFFFF) == PlainLook ? Table.plainAttribute : static_cast<int>(key & 0xFFFF);
  if (attr < 0) return false;
  raw = RawCell(' ', static_cast<std::uint8_t>(attr));
  return true;
}

// True when the terminal may have left and right margins other than its
// full width (not known counts as other).
bool MarginsNarrowed() {
  return Terminal.marginsUsable &&
         !(Shown.marginLeft == 0 && Shown.marginRight == Terminal.columns - 1);
}

void EndAlternate() {
  if (Shown.alternateOn) {
    Update.out += Terminal.s.rmacs;
    Shown.alternateOn = false;
  }
}

// Changes the terminal's look to attribute attr's (or to the plain look for PlainLook).
void SetLook(int attr) {
  if (Shown.look != NoLook && ClassOf(Shown.look) == ClassOf(attr)) {
    Shown.look = attr;
    return;
  }
  EndAlternate();
  const Look to = attr == PlainLook ? Look{} : Table.look[attr];
  const bool known = Shown.look != NoLook;
  const Look from = !known || Shown.look == PlainLook ? Look{} : Table.look[Shown.look];
  // Only additions since the current look: no reset needed.
  const bool additive = known && (from.flags & ~to.flags) == 0 && (to.fg >= 0 || from.fg < 0) &&
                        (to.bg >= 0 || from.bg < 0);
  Shown.look = attr;
  // The parts of the new look to send: its flags, foreground and background,
  // each as an SGR parameter and as the terminal's own string.
  std::array<const std::string*, 6> parameters{}, strings{};
  std::size_t parts = 0;
  auto part = [&](const std::string& parameter, const std::string& string) {
    parameters[parts] = &parameter;
    strings[parts++] = &string;
  };
  for (int i = 0; i < 4; ++i) {
    if ((to.flags & (1u << i)) && !(additive && (from.flags & (1u << i))))
      part(Table.flagParam[i], Table.flagString[i]);
  }
  if (to.fg >= 0 && !(additive && to.fg == from.fg))
    part(Table.fgParam[to.fg], Table.fgString[to.fg]);
  if (to.bg >= 0 && !(additive && to.bg == from.bg))
    part(Table.bgParam[to.bg], Table.bgString[to.bg]);
  if (Table.mergedSgr) {
    std::string merged = additive ? "" : "0";
    for (std::size_t k = 0; k < parts; ++k) {
      if (!merged.empty()) merged += ';';
      merged += *parameters[k];
    }
    if (merged == "0") merged.clear();
    if (!additive || !merged.empty()) Update.out += "\033[" + merged + "m";
    return;
  }
  if (!additive) {
    Update.out += Terminal.s.sgr0;
    if (Terminal.colours != ColourDepth::None) Update.out += Terminal.s.op;
  }
  for (std::size_t k = 0; k < parts; ++k) Update.out += *strings[k];
}

const std::string& CursorRight(int columns) {
  static const std::string None;
  if (columns <= 0 || columns >= ScreenColumns) return None;
  std::string& move = Update.rightMoves[columns];
  if (move.empty())
    move =
        columns == 1 && !Terminal.s.cuf1.empty() ? Terminal.s.cuf1 : Param(Terminal.s.cuf, columns);
  return move;
}

const std::string& CursorLeft(int columns) {
  static const std::string None;
  if (columns <= 0 || columns >= ScreenColumns) return None;
  std::string& move = Update.leftMoves[columns];
  if (move.empty()) {
    // A few backspaces are shorter than the parameterised move.
    std::string steps;
    for (int k = 0; k < columns && !Terminal.s.cub1.empty(); ++k) steps += Terminal.s.cub1;
    move = Param(Terminal.s.cub, columns);
    if (move.empty() || (!steps.empty() && steps.size() <= move.size())) move = steps;
  }
  return move;
}

// A way of the cursor along a row, and the bytes it sends: a move right or
// left, a carriage return, or the cells in between written again as they
// are shown.
struct Along {
  enum class Way { Stay, Right, Left, Return, Again } way = Way::Stay;
  std::size_t bytes = 0;
};

// The cheapest way along row `row` from column from to column to that sends
// fewer than under bytes, into along; false when there is none known to
// land there: where narrowed margins are in the way, terminals stop a move
// at them or wrap there.
bool AlongRow(int row, int from, int to, std::size_t under, Along& along) {
  along = Along{};
  if (from == to) return true;
  const bool narrowed = MarginsNarrowed();
  const int left = Shown.marginLeft, right = Shown.marginRight;
  bool found = false;
  auto offer = [&](Along::Way way, std::size_t bytes) {
    if (bytes == 0 || bytes >= under || (found && bytes >= along.bytes)) return;
    along = Along{way, bytes};
    found = true;
  };
  if (to > from && !(narrowed && (right < 0 || (from <= right && to > right)))) {
    offer(Along::Way::Right, CursorRight(to - from).size());
    std::size_t again = 0;
    bool usable = true;
    for (int c = from; c < to && usable; ++c) {
      const std::uint32_t key = Shown.cells[row * ScreenColumns + c];
      const bool blank = IsBlankKey(key);
      usable = key != UnknownCell && LookShows(key) && (blank || !Table.alternate[key >> 16]);
      again += blank ? 1 : Table.glyph[key >> 16].size();
      usable = usable && again < under && (!found || again < along.bytes);
    }
    if (usable) offer(Along::Way::Again, again);
  }
  if (to < from && !(narrowed && (left < 0 || (from >= left && to < left)))) {
    offer(Along::Way::Left, CursorLeft(from - to).size());
  }
  if (to == 0 && !(narrowed && left != 0)) offer(Along::Way::Return, 1);
  return found;
}

// Sends the way along row `row` from column from to column to.
void SendAlong(int row, int from, int to, const Along& along) {
  switch (along.way) {
    case Along::Way::Stay: break;
    case Along::Way::Right: Update.out += CursorRight(to - from); break;
    case Along::Way::Left: Update.out += CursorLeft(from - to); break;
    case Along::Way::Return: Update.out += '\r'; break;
    case Along::Way::Again:
      EndAlternate();
      for (int c = from; c < to; ++c) {
        const std::uint32_t key = Shown.cells[row * ScreenColumns + c];
        if (IsBlankKey(key)) {
          Update.out += ' ';
        } else {
          Update.out += Table.glyph[key >> 16];
        }
      }
      break;
  }
}

// True when line feeds take the cursor from row from down to row to: none
// of the rows it leaves is the scroll region's bottom or the terminal's last.
bool LineFeedsReach(int from, int to) {
  if (Terminal.s.cud1.empty() || Shown.regionBottom < 0) return false;
  return !(from <= Shown.regionBottom && Shown.regionBottom < to) && to <= Terminal.lines - 1;
}

// Moves the terminal's cursor to (row, column) the cheapest way: a cursor
// address, or moves down (a few rows) and along the row from where it stands.
void MoveTo(int row, int column) {
  if (Shown.row == row && Shown.column == column) return;
  const std::string& address = CursorTo(row, column);
  bool moved = false;
  if (Shown.row >= 0 && Shown.column >= 0 && row >= Shown.row && row - Shown.row <= 3) {
    const int down = row - Shown.row;
    const std::size_t downBytes = static_cast<std::size_t>(down) * Terminal.s.cud1.size();
    Along along;
    if ((down == 0 || LineFeedsReach(Shown.row, row)) && downBytes < address.size() &&
        AlongRow(row, Shown.column, column, address.size() - downBytes, along)) {
      for (int k = 0; k < down; ++k) Update.out += Terminal.s.cud1;
      SendAlong(row, Shown.column, column, along);
      moved = true;
    }
  }
  if (!moved) Update.out += address;
  Shown.row = row;
  Shown.column = column;
}

// Writes the cell (row, column) of screen memory cells, which shows as key,
// at the cursor; false when it cannot be written.
bool PutCell(int row, int column, std::uint32_t key, const std::uint8_t* cells) {
  const int index = row * ScreenColumns + column;
  const std::uint8_t ch = cells[2 * index], attr = cells[2 * index + 1];
  const bool blank = IsBlankKey(key);
  const bool narrowed = MarginsNarrowed();
  const bool lastCell = row == Terminal.lines - 1 && column == Terminal.columns - 1;
  // Writing the terminal's last cell would scroll a terminal that wraps at
  // once; there it is written with the wrap turned off, or not at all.
  const bool wrapsAtOnce = lastCell && Terminal.s.autoMargin && !Terminal.s.eatNewlineGlitch;
  if (wrapsAtOnce && (Terminal.s.rmam.empty() || Terminal.s.smam.empty())) return false;
  MoveTo(row, column);
  SetLook(attr);
  if (wrapsAtOnce) Update.out += Terminal.s.rmam;
  if (Table.alternate[ch] && !blank) {
    if (!Shown.alternateOn) Update.out += Terminal.s.smacs;
    Shown.alternateOn = true;
  } else {
    EndAlternate();
  }
  Update.out += blank ? std::string_view(" ") : std::string_view(Table.glyph[ch]);
  if (wrapsAtOnce) Update.out += Terminal.s.smam;
  Shown.cells[index] = key;
  // At the right edge, or at a right margin, the cursor waits to wrap (or
  // not, on some terminals): its place is not relied on.
  const bool waits = column + 1 >= Terminal.columns ||
                     (narrowed && (Shown.marginRight < 0 || column == Shown.marginRight));
  Shown.column = waits ? -1 : column + 1;
  if (waits) Shown.row = -1;
  return true;
}

// Where the writing of the cells todo[0..count - 1] of row y (in column
// order) had better begin: at the run of cells at the row's end that show in
// the terminal's current look, when the first cell needs another look and a
// carriage return takes the cursor back to it; else at the first. Written
// that way the look changes once instead of twice, as a row that scrolling
// brings in blank on a terminal without background-colour erase needs: the
// window's look for most of it, the screen's beside it, the cursor's look
// from the row before. Returns the index of the cell to write first.
int WrapStart(int y, const RowCell* todo, int count) {
  if (count < 2 || todo[0].x != 0 || Shown.look == NoLook || MarginsNarrowed()) return 0;
  // After the last column the cursor must still stand on the row, for the
  // carriage return: waiting to wrap, or not wrapping at all.
  const int last = todo[count - 1].x;
  if (last != Terminal.columns - 1 || (Terminal.s.autoMargin && !Terminal.s.eatNewlineGlitch))
    return 0;
  if (LookShows(todo[0].key)) return 0;
  int from = count;
  while (from > 0 && todo[from - 1].x == last - (count - from) && LookShows(todo[from - 1].key))
    --from;
  if (from == count) return 0;
  // The look change saved against the moves added: to the run, and the
  // carriage return.
  const int to = todo[from].x;
  const std::size_t move = Shown.row == y && Shown.column >= 0 && Shown.column < to
                               ? CursorRight(to - Shown.column).size()
                               : CursorTo(y, to).size();
  return move + 1 < static_cast<std::size_t>(Update.planCosts.look) ? from : 0;
}

// Takes the cursor from the right edge of row y, where it waits after the
// cells written there (or stands, where it does not wrap), back to the
// row's first column.
void ReturnFromRightEdge(int y) {
  Update.out += '\r';
  Shown.row = y;
  Shown.column = 0;
}

// The cells of row y that differ from what the terminal shows, in column
// order, into todo (count of them); false when the row needs nothing, not
// even its record: where the row's memory cells shown are known, only the
// cells that changed there are looked at, and a row whose cells all stayed
// needs no look until written again.
bool RowToDo(int y, const std::uint8_t* cells, RowCell* todo, int& count) {
  const int first = y * ScreenColumns;
  PlanCell* memory = Update.memory.data() + first;
  if (!Update.memoryCopied) std::memcpy(memory, cells + 2 * first, 2 * ScreenColumns);
  count = 0;
  auto consider = [&](int x) {
    const std::uint32_t key = CellKey(cells[2 * (first + x)], cells[2 * (first + x) + 1]);
    if (Shown.cells[first + x] != key) todo[count++] = {static_cast<std::uint8_t>(x), key};
  };
  if ((Shown.rawKnown >> y) & 1) {
    const ColumnBits changed = DifferingColumns(memory, Shown.raw.data() + first);
    if ((changed.low | changed.high) == 0) {
      Update.rowsToCheck &= ~(std::uint32_t{1} << y);  // shown as it is
      return false;
    }
    for (int word = 0; word < 2; ++word) {
      for (std::uint64_t w = word == 0 ? changed.low : changed.high; w != 0; w &= w - 1) {
        consider(64 * word + std::countr_zero(w));
      }
    }
  } else {
    for (int x = 0; x < ScreenColumns; ++x) consider(x);
  }
  return true;
}

// Writes cell of row y; complete turns false when it cannot be written. A
// cell right after the last one written, in its look, short of the right
// edge or margin, is its glyph alone.
void WriteRowCell(int y, const RowCell& cell, const std::uint8_t* cells, bool& complete) {
  if (Update.firstCellRow == -2) {
    Update.firstCellRow = y;
    Update.firstCellColumn = cell.x;
  }
  const int first = y * ScreenColumns;
  const int runEnd =
      MarginsNarrowed()
          ? (Shown.marginRight < 0 ? -1 : std::min(Shown.marginRight, Terminal.columns - 1))
          : Terminal.columns - 1;
  const int x = cell.x;
  const std::uint32_t key = cell.key;
  const std::uint8_t ch = cells[2 * (first + x)];
  const bool blank = IsBlankKey(key);
  if (Shown.row == y && Shown.column == x && x < runEnd && !Shown.alternateOn &&
      (blank || !Table.alternate[ch]) && LookShows(key)) {
    if (blank) {
      Update.out += ' ';
    } else {
      Update.out += Table.glyph[ch];
    }
    Shown.cells[first + x] = key;
    Shown.column = x + 1;
    return;
  }
  if (!PutCell(y, x, key, cells)) complete = false;
}

// The bytes that repeat the glyph just written n more times: the
// terminal's rep for n + 1 characters but the character itself (CSI n b),
// or empty where its rep has another form or there is none.
const std::string& RepeatMore(int n) {
  std::string& repeat = Update.repeats[n];
  if (!Update.repeatKnown[n]) {
    Update.repeatKnown[n] = true;
    const std::string whole = Param(Terminal.s.rep, 'x', n + 1);
    if (whole.size() > 2 && whole[0] == 'x' && whole[1] == '\033') repeat = whole.substr(1);
  }
  return repeat;
}

// After cell todo[k] of row y was written, the cells right after it that
// show the same (glyph and look) go as one repeat where that is shorter
// than their glyphs, short of the screen's last cell and within the
// margins, ending on the last column or two before it; the number of them.
int RepeatAfter(int y, const RowCell* todo, int k, int count) {
  const RowCell& cell = todo[k];
  if (Terminal.s.rep.empty() || Shown.row != y || Shown.column != cell.x + 1) return 0;
  int n = 0;
  while (k + 1 + n < count && todo[k + 1 + n].x == cell.x + 1 + n && todo[k + 1 + n].key == cell.key)
    ++n;
  if (y == Terminal.lines - 1) n = std::min(n, Terminal.columns - 2 - cell.x);
  int right = Terminal.columns - 1;
  if (MarginsNarrowed()) {
    if (Shown.marginLeft < 0 || Shown.marginRight < 0 || cell.x < Shown.marginLeft) return 0;
    right = Shown.marginRight;
    n = std::min(n, right - cell.x);
  }
  // A repeat that leaves the cursor on the last column has some terminals
  // (libvterm's) wrap before the next glyph: it stops a cell short of that.
  if (cell.x + n == right - 1) --n;
  if (n <= 0 || n >= ScreenColumns) return 0;
  const std::size_t glyph = IsBlankKey(cell.key) ? 1 : Table.glyph[cell.key >> 16].size();
  const std::string& more = RepeatMore(n);
  if (more.empty() || more.size() >= static_cast<std::size_t>(n) * glyph) return 0;
  Update.out += more;
  for (int j = 1; j <= n; ++j) Shown.cells[y * ScreenColumns + cell.x + j] = cell.key;
  // At the right edge (or margin) the cursor waits to wrap, as after the glyphs.
  const int last = cell.x + n;
  Shown.column = last >= right ? -1 : last + 1;
  if (Shown.column < 0) Shown.row = -1;
  return n;
}

// Row y written: once the whole row shows what memory holds, it needs no
// look until written again.
void FinishRow(int y, bool complete) {
  const int first = y * ScreenColumns;
  const std::uint32_t bit = std::uint32_t{1} << y;
  if (!complete) {
    Shown.rawKnown &= ~bit;
    return;
  }
  std::memcpy(Shown.raw.data() + first, Update.memory.data() + first, 2 * ScreenColumns);
  Shown.rawKnown |= bit;
  Update.rowsToCheck &= ~bit;
}

// Brings row y of the terminal up to date with screen memory cells: the
// cells whose key differs (todo, count of them) are written, beginning
// where WrapStart says; PatchRow finds them first.
void PatchRowCells(int y, const std::uint8_t* cells, const RowCell* todo, int count) {
  bool complete = true;
  const int from = WrapStart(y, todo, count);
  for (int k = from; k < count; ++k) {
    WriteRowCell(y, todo[k], cells, complete);
    k += RepeatAfter(y, todo, k, count);
  }
  if (from > 0) ReturnFromRightEdge(y);
  for (int k = 0; k < from; ++k) {
    WriteRowCell(y, todo[k], cells, complete);
    k += RepeatAfter(y, todo, k, from);
  }
  FinishRow(y, complete);
}

void PatchRow(int y, const std::uint8_t* cells) {
  std::array<RowCell, ScreenColumns> todo;
  int count = 0;
  if (RowToDo(y, cells, todo.data(), count)) PatchRowCells(y, cells, todo.data(), count);
}

// ---- scrolling --------------------------------------------------------------

// Sets the scroll region to rows top..bottom (0-based, inclusive).
void SetRegion(int top, int bottom) {
  if (Shown.regionTop == top && Shown.regionBottom == bottom) return;
  EndAlternate();
  Update.out += Param(Terminal.s.csr, top, bottom);
  Shown.regionTop = top;
  Shown.regionBottom = bottom;
  Shown.row = Shown.column = -1;  // the terminal may have moved the cursor home
}

// Sets the left and right margins to the terminal's columns left..right
// (0-based, inclusive), where the terminal has margins.
void SetMargins(int left, int right) {
  if (!Terminal.marginsUsable) return;
  const bool full = left == 0 && right == Terminal.columns - 1;
  if (Shown.marginLeft == left && Shown.marginRight == right) return;
  EndAlternate();
  // CSI s without parameters sets the full width.
  Update.out += full ? std::string("\033[s")
                     : "\033[" + std::to_string(left + 1) + ";" + std::to_string(right + 1) + "s";
  Shown.marginLeft = left;
  Shown.marginRight = right;
  Shown.row = Shown.column = -1;  // the cursor goes home
}

// The attribute most of the blank cells of the rows in rows have, as far as
// every step-th cell of them tells (the first counted most often).
int CommonBlankAttribute(const std::uint8_t* cells, std::uint32_t rows, int step) {
  std::array<std::uint16_t, 256> count{};
  int best = 0;
  for (; rows != 0; rows &= rows - 1) {
    const int y = std::countr_zero(rows);
    for (int i = y * ScreenColumns; i < (y + 1) * ScreenColumns; i += step) {
      const std::uint8_t ch = cells[2 * i], attr = cells[2 * i + 1];
      if (ch != ' ' && ch != 0 && ch != 255) continue;
      if (++count[attr] > count[best]) best = attr;
    }
  }
  return best;
}

// A look to erase with: one the cells will need, where erasing paints it
// and nothing beyond the screen's area gets coloured (whole: the erase
// clears the terminal, every row of it, not only the screen's rows to
// scroll; narrow: within margins inside the screen's columns). Its blanks
// are those most common in rows (every eighth cell of the rows a scroll
// leaves behind tells enough).
int EraseLook(const std::uint8_t* cells, std::uint32_t rows, bool whole, bool narrow) {
  if (Terminal.s.backColourErase && Terminal.colours != ColourDepth::None &&
      (narrow || Terminal.columns == ScreenColumns) && (!whole || Terminal.lines <= ScreenRows)) {
    const int attr = CommonBlankAttribute(cells, rows, whole ? 1 : 8);
    if (Table.look[attr].flags == 0) return attr;
  }
  return PlainLook;
}

// The look to scroll in: the erase look for the rows that scrolling will
// leave behind (the first and last of the changed rows), except that where
// the erase cannot show colours anyway a look of colours alone stays.
int ScrollLook(const std::uint8_t* cells, std::uint32_t changed) {
  if (!Terminal.s.backColourErase && Terminal.columns == ScreenColumns &&
      ErasedCellKey() != UnknownCell) {
    return Shown.look;
  }
  const std::uint32_t ends =
      (changed & (0u - changed)) | (std::uint32_t{1} << (31 - std::countl_zero(changed)));
  return EraseLook(cells, ends, false, Terminal.marginsUsable);
}

constexpr int MarginBytes = 8;  // CSI 2;78s

void PreparePlanCosts() {
  const Strings& s = Terminal.s;
  Update.planCosts = PlanTerminal{};
  Update.planCosts.address =
      static_cast<int>(Param(s.cup, ScreenRows / 2, ScreenColumns / 2).size());
  Update.planCosts.rowStep =
      s.cud1.size() == 1 && s.cub1.size() == 1 ? 3 : Update.planCosts.address;
  Update.planCosts.region = static_cast<int>(Param(s.csr, ScreenRows / 2, ScreenRows - 2).size());
  switch (Terminal.colours) {
    case ColourDepth::Palette256: Update.planCosts.look = 12; break;
    case ColourDepth::Sixteen:
    case ColourDepth::Eight: Update.planCosts.look = 6; break;
    case ColourDepth::None: Update.planCosts.look = 4; break;
  }
  Update.planCosts.wideGlyph = Terminal.utf8 ? 3 : 1;
  Update.planCosts.up = !s.ind.empty() || !s.indn.empty();
  Update.planCosts.down = !s.ri.empty() || !s.rin.empty();
}

// The scroll the planner finds pays, with the look it scrolls in (shift 0:
// none, or the rows that changed are too few for one to pay).
struct ScrollChoice {
  ScrollPlan plan;
  int look = 0;
};

ScrollChoice PlanScrollHere(const std::uint8_t* cells, int rows) {
  const Strings& s = Terminal.s;
  if (s.csr.empty() || std::popcount(Update.rowsToCheck) < 2) return {};
  std::memcpy(Update.memory.data(), cells, 2 * std::size_t{ScreenCellCount});
  Update.memoryCopied = true;
  // The rows to check that show other cells than memory holds now.
  std::uint32_t changed = 0;
  for (std::uint32_t check = Update.rowsToCheck; check != 0; check &= check - 1) {
    const int y = std::countr_zero(check);
    const bool same =
        ((Shown.rawKnown >> y) & 1) &&
        std::memcmp(Update.memory.data() + y * ScreenColumns, Shown.raw.data() + y * ScreenColumns,
                    sizeof(PlanCell) * ScreenColumns) == 0;
    if (!same) changed |= std::uint32_t{1} << y;
  }
  if (std::popcount(changed) < 2) return {};
  const int look = ScrollLook(cells, changed);
  PlanTerminal t = Update.planCosts;
  t.margins = Terminal.marginsUsable ? MarginBytes : -1;
  t.fullWidth = Terminal.columns == ScreenColumns ? 3 : t.margins;
  t.eraseLook = Shown.look != NoLook && ClassOf(Shown.look) == ClassOf(look) ? 0 : t.look;
  t.erasedKnown = ErasedRawCell(look, t.erased);
  t.regionTop = Shown.regionTop;
  t.regionBottom = Shown.regionBottom;
  t.marginLeft = Shown.marginLeft;
  t.marginRight = Shown.marginRight;
  const PlanGrid grid{rows, Update.memory.data(), Shown.raw.data(), Shown.rawKnown, changed};
  return {PlanScroll(grid, t), look};
}

// The bytes of the scroll of plan in look, the region and margins set: a
// scroll by one line goes from the cursor, within the margins on the row
// the scroll leaves blank: at the first of its cells to paint, where the
// cursor then stands. With nothing to paint there (and for more lines), or
// with cursorStays, the scroll that leaves the cursor where it is.
void ScrollBytes(const ScrollPlan& plan, int look, const std::uint8_t* cells, bool cursorStays) {
  const Strings& s = Terminal.s;
  SetLook(look);
  const int n = std::abs(plan.shift);
  const int from = plan.shift > 0 ? plan.bottom : plan.top;
  const std::uint32_t erased = ErasedCellKey();
  int column = plan.left;
  auto keyAt = [cells, from](int c) {
    return CellKey(cells[2 * (from * ScreenColumns + c)],
                   cells[2 * (from * ScreenColumns + c) + 1]);
  };
  while (column <= plan.right && keyAt(column) == erased) ++column;
  const std::string& many = plan.shift > 0 ? s.indn : s.rin;
  const std::string& one = plan.shift > 0 ? s.ind : s.ri;
  if (!many.empty() && (n > 1 || column > plan.right || one.empty() || cursorStays)) {
    Update.out += Param(many, n);
  } else {
    MoveTo(from, std::min(column, plan.right));
    for (int k = 0; k < n; ++k) Update.out += one;
  }
}

// The rows the scroll of plan leaves behind, as bits.
std::uint32_t RowsLeftBehind(const ScrollPlan& plan) {
  const int n = std::abs(plan.shift);
  return plan.shift > 0 ? RowBits(plan.bottom + 1) & ~RowBits(plan.bottom - n + 1)
                        : RowBits(plan.top + n) & ~RowBits(plan.top);
}

// The model follows the scroll of plan: the region's columns move, and
// every row of the region is checked but those it settles.
void MoveScrolledRows(const ScrollPlan& plan) {
  const int n = std::abs(plan.shift);
  const bool wholeRows = plan.left == 0 && plan.right == ScreenColumns - 1;
  const int width = plan.right - plan.left + 1;
  auto move = [&](int to, int fromRow) {
    std::copy_n(Shown.cells.begin() + fromRow * ScreenColumns + plan.left, width,
                Shown.cells.begin() + to * ScreenColumns + plan.left);
    std::copy_n(Shown.raw.begin() + fromRow * ScreenColumns + plan.left, width,
                Shown.raw.begin() + to * ScreenColumns + plan.left);
    const bool known =
        ((Shown.rawKnown >> fromRow) & 1) && (wholeRows || ((Shown.rawKnown >> to) & 1));
    Shown.rawKnown = (Shown.rawKnown & ~(std::uint32_t{1} << to)) | (std::uint32_t{known} << to);
  };
  if (plan.shift > 0) {
    for (int r = plan.top; r + n <= plan.bottom; ++r) move(r, r + n);
  } else {
    for (int r = plan.bottom; r - n >= plan.top; --r) move(r, r - n);
  }
  // Rows that show what memory holds once moved need no look.
  Update.rowsToCheck |= RowBits(plan.bottom + 1) & ~RowBits(plan.top);
  Update.rowsToCheck &= ~plan.settled;
}

// The rows the scroll of plan left behind, erased in the terminal's look.
void EraseScrolledRows(const ScrollPlan& plan) {
  const std::uint32_t erased = ErasedCellKey();
  PlanCell erasedRaw = 0;
  const bool erasedRawKnown = ErasedRawCell(Shown.look, erasedRaw);
  const bool wholeRows = plan.left == 0 && plan.right == ScreenColumns - 1;
  const int width = plan.right - plan.left + 1;
  for (std::uint32_t left = RowsLeftBehind(plan); left != 0; left &= left - 1) {
    const int r = std::countr_zero(left);
    std::fill_n(Shown.cells.begin() + r * ScreenColumns + plan.left, width, erased);
    std::fill_n(Shown.raw.begin() + r * ScreenColumns + plan.left, width, erasedRaw);
    const bool known = erasedRawKnown && (wholeRows || ((Shown.rawKnown >> r) & 1));
    Shown.rawKnown = (Shown.rawKnown & ~(std::uint32_t{1} << r)) | (std::uint32_t{known} << r);
  }
}

// Carries out the scroll of plan in look: the terminal's rows move, and the
// model of what it shows follows (ScrollBytes).
void CarryOutScroll(const ScrollPlan& plan, int look, const std::uint8_t* cells,
                    bool cursorStays = false) {
  SetMargins(plan.left, plan.right);
  SetRegion(plan.top, plan.bottom);
  ScrollBytes(plan, look, cells, cursorStays);
  MoveScrolledRows(plan);
  EraseScrolledRows(plan);
}

void Repaint(const std::uint8_t* cells, int rows) {
  EndAlternate();
  Update.lastShift = 0;
  Update.out += Terminal.s.sgr0;
  if (Terminal.colours != ColourDepth::None) Update.out += Terminal.s.op;
  Shown.look = PlainLook;
  SetMargins(0, Terminal.columns - 1);
  if (Shown.regionTop != 0 || Shown.regionBottom != Terminal.lines - 1) {
    Update.out += FullRegion();
    Shown.regionTop = 0;
    Shown.regionBottom = Terminal.lines - 1;
  }
  SetLook(EraseLook(cells, RowBits(rows), true, false));
  Update.out += Terminal.s.clear;
  Shown.row = Shown.column = -1;
  Shown.cells.fill(ErasedCellKey());
  PlanCell erasedRaw = 0;
  Shown.rawKnown = ErasedRawCell(Shown.look, erasedRaw) ? RowBits(rows) : 0;
  Shown.raw.fill(erasedRaw);
  Update.rowsToCheck = RowBits(rows);
}

void SetCursorVisible(bool visible) {
  if (Shown.cursorVisible == static_cast<int>(visible)) return;
  const std::string& s = visible ? Terminal.s.cnorm : Terminal.s.civis;
  Update.out += s;
  // A terminal without the string keeps its cursor as it is.
  if (!s.empty()) Shown.cursorVisible = visible;
}

// The cells that still differ, and the cursor to where it is shown.
// The cells that still differ, row by row, each row's cells in column
// order; for the rows of known, as Update.toDo holds them.
void SendCellsByRow(const std::uint8_t* cells, std::uint32_t known = 0) {
  for (std::uint32_t check = Update.rowsToCheck; check != 0; check &= check - 1) {
    const int y = std::countr_zero(check);
    if ((known >> y) & 1) {
      PatchRowCells(y, cells, Update.toDo[y].data(), Update.toDoCount[y]);
    } else {
      PatchRow(y, cells);
    }
  }
}

// The looks (look classes) of the cells to write, in the order the cells
// are written by look: the terminal's current look first, the others as
// they first come in row order. At most MostLooks; false when there are more.
constexpr int MostLooks = 8;
bool LooksToWrite(const std::uint32_t rows, std::array<std::uint32_t, MostLooks>& looks,
                  int& count) {
  count = 0;
  const std::uint32_t current = Shown.look == NoLook ? UnknownCell : ClassOf(Shown.look);
  for (std::uint32_t left = rows; left != 0; left &= left - 1) {
    const int y = std::countr_zero(left);
    for (int k = 0; k < Update.toDoCount[y]; ++k) {
      const std::uint32_t look = Update.toDo[y][k].key & 0xFFFF;
      if (std::find(looks.begin(), looks.begin() + count, look) != looks.begin() + count) continue;
      if (count == MostLooks) return false;
      looks[count++] = look;
    }
  }
  const auto at = std::find(looks.begin(), looks.begin() + count, current);
  if (at != looks.begin() + count) std::rotate(looks.begin(), at, at + 1);
  return true;
}

// What the update's ways may change of Shown, kept to put back: the
// cursor, look, region and margins, the rows to check, and the cells of the
// rows named (the rows a way writes or moves), so that weighing one way
// against another copies only those rows.
class ShownRows {
 public:
  void Take(std::uint32_t rows) {
    rows_ = rows;
    rawKnown_ = Shown.rawKnown;
    row_ = Shown.row;
    column_ = Shown.column;
    look_ = Shown.look;
    alternateOn_ = Shown.alternateOn;
    regionTop_ = Shown.regionTop;
    regionBottom_ = Shown.regionBottom;
    marginLeft_ = Shown.marginLeft;
    marginRight_ = Shown.marginRight;
    cursorVisible_ = Shown.cursorVisible;
    check_ = Update.rowsToCheck;
    for (std::uint32_t left = rows; left != 0; left &= left - 1) {
      const int y = std::countr_zero(left);
      std::copy_n(Shown.cells.begin() + y * ScreenColumns, ScreenColumns, cells_[y].begin());
      std::copy_n(Shown.raw.begin() + y * ScreenColumns, ScreenColumns, raw_[y].begin());
    }
  }
  void Put() const {
    Shown.rawKnown = rawKnown_;
    Shown.row = row_;
    Shown.column = column_;
    Shown.look = look_;
    Shown.alternateOn = alternateOn_;
    Shown.regionTop = regionTop_;
    Shown.regionBottom = regionBottom_;
    Shown.marginLeft = marginLeft_;
    Shown.marginRight = marginRight_;
    Shown.cursorVisible = cursorVisible_;
    Update.rowsToCheck = check_;
    for (std::uint32_t left = rows_; left != 0; left &= left - 1) {
      const int y = std::countr_zero(left);
      std::copy_n(cells_[y].begin(), ScreenColumns, Shown.cells.begin() + y * ScreenColumns);
      std::copy_n(raw_[y].begin(), ScreenColumns, Shown.raw.begin() + y * ScreenColumns);
    }
  }

 private:
  std::uint32_t rows_ = 0, rawKnown_ = 0, check_ = 0;
  int row_ = -1, column_ = -1, look_ = NoLook, regionTop_ = -1, regionBottom_ = -1,
      marginLeft_ = -1, marginRight_ = -1, cursorVisible_ = -1;
  bool alternateOn_ = false;
  std::array<std::array<std::uint32_t, ScreenColumns>, ScreenRows> cells_;
  std::array<std::array<PlanCell, ScreenColumns>, ScreenRows> raw_;
};

// The cells that still differ, look by look (LooksToWrite's order), each
// look's cells in row and column order, those in the row where the next
// look's begin last: a look is taken once, however the rows mix them, at
// the cost of the moves between its cells. False when that changes the look
// no fewer times than row by row would (then they go as SendCellsByRow
// sends them, and nothing was sent), or for too many looks. Before it
// sends anything, before takes what it changes.
bool SendCellsByLook(const std::uint8_t* cells, std::uint32_t& rows, ShownRows& before) {
  rows = 0;
  for (std::uint32_t check = Update.rowsToCheck; check != 0; check &= check - 1) {
    const int y = std::countr_zero(check);
    if (RowToDo(y, cells, Update.toDo[y].data(), Update.toDoCount[y]))
      rows |= std::uint32_t{1} << y;
  }
  std::array<std::uint32_t, MostLooks> looks;
  int count = 0;
  if (!LooksToWrite(rows, looks, count) || count < 2) return false;
  // Look by look changes the look once for each look but the terminal's;
  // where row by row changes it no more often, that way it goes.
  const std::uint32_t current = Shown.look == NoLook ? UnknownCell : ClassOf(Shown.look);
  int byRow = 0;
  std::uint32_t at = current;
  for (std::uint32_t left = rows; left != 0; left &= left - 1) {
    const int y = std::countr_zero(left);
    for (int k = 0; k < Update.toDoCount[y]; ++k) {
      const std::uint32_t look = Update.toDo[y][k].key & 0xFFFF;
      if (look != at) ++byRow;
      at = look;
    }
  }
  if (count - (looks[0] == current ? 1 : 0) >= byRow) return false;
  before.Take(Update.rowsToCheck);
  std::array<bool, ScreenRows> complete;
  complete.fill(true);
  auto write = [&](int y, std::uint32_t look) {
    for (int k = 0; k < Update.toDoCount[y]; ++k) {
      const RowCell& cell = Update.toDo[y][k];
      if ((cell.key & 0xFFFF) != look) continue;
      WriteRowCell(y, cell, cells, complete[y]);
      k += RepeatAfter(y, Update.toDo[y].data(), k, Update.toDoCount[y]);
    }
  };
  // The first row with cells of a look.
  auto firstRow = [&](std::uint32_t look) {
    for (std::uint32_t left = rows; left != 0; left &= left - 1) {
      const int y = std::countr_zero(left);
      for (int k = 0; k < Update.toDoCount[y]; ++k)
        if ((Update.toDo[y][k].key & 0xFFFF) == look) return y;
    }
    return -1;
  };
  for (int l = 0; l < count; ++l) {
    // A look's cells in the row where the next look's begin go last, so
    // that the next look may begin where this one ends.
    const int last = l + 1 < count ? firstRow(looks[l + 1]) : -1;
    for (std::uint32_t left = rows; left != 0; left &= left - 1) {
      const int y = std::countr_zero(left);
      if (y != last) write(y, looks[l]);
    }
    if (last >= 0) write(last, looks[l]);
  }
  for (std::uint32_t left = rows; left != 0; left &= left - 1) {
    const int y = std::countr_zero(left);
    FinishRow(y, complete[y]);
  }
  return true;
}

// The cells that still differ, and the cursor to where it is shown: of
// the cells sent row by row and look by look, the way that sends fewer
// bytes (row by row on a tie).
void SendCells(const std::uint8_t* cells, CursorShape shape, int row, int column) {
  auto finish = [&] {
    EndAlternate();
    if (shape != CursorShape::Hidden) MoveTo(row - 1, column - 1);
  };
  static ShownRows before, byLookShown;
  const std::size_t start = Update.out.size();
  // The rows whose cells to write SendCellsByLook found (with Shown as it
  // is now, or put back as it was).
  std::uint32_t known = 0;
  if (Update.rowsToCheck == 0 || !SendCellsByLook(cells, known, before)) {
    // Nothing sent yet: row by row it is.
    SendCellsByRow(cells, known);
    finish();
    return;
  }
  finish();
  std::string& byLook = Update.spare;
  byLook.assign(Update.out, start);
  byLookShown.Take(Update.rowsToCheck | known);
  before.Put();
  Update.out.resize(start);
  SendCellsByRow(cells, known);
  finish();
  if (Update.out.size() - start > byLook.size()) {
    Update.out.resize(start);
    Update.out += byLook;
    byLookShown.Put();
  }
}

// The one-line scroll the terminal made last, again in the region and
// margins it has now (shift 0: none to repeat): every row of the region is
// checked after it.
ScrollPlan RepeatedScroll(int rows) {
  ScrollPlan plan;
  if (Terminal.s.csr.empty() || Update.lastShift == 0 || Shown.regionTop < 0 || Shown.regionBottom >= rows ||
      Shown.regionBottom - Shown.regionTop < 2)
    return plan;
  if (Terminal.marginsUsable && (Shown.marginLeft < 0 || Shown.marginRight >= ScreenColumns))
    return plan;
  if (!Terminal.marginsUsable && Terminal.columns != ScreenColumns) return plan;
  plan.shift = Update.lastShift;
  plan.top = Shown.regionTop;
  plan.bottom = Shown.regionBottom;
  plan.left = Terminal.marginsUsable ? Shown.marginLeft : 0;
  plan.right = Terminal.marginsUsable ? Shown.marginRight : ScreenColumns - 1;
  return plan;
}

// How far, in bytes, the planner's weighing of a scroll against the cells
// alone may be out: a look change or two, a cursor address.
constexpr long CloseCall = 40;

// The bytes of the cheapest move from where the cursor stands to (row,
// column), nothing sent and nothing changed.
std::size_t MoveBytes(int row, int column) {
  const std::size_t start = Update.out.size();
  const int row0 = Shown.row, column0 = Shown.column;
  const bool alternate0 = Shown.alternateOn;
  MoveTo(row, column);
  const std::size_t bytes = Update.out.size() - start;
  Update.out.resize(start);
  Shown.row = row0;
  Shown.column = column0;
  Shown.alternateOn = alternate0;
  return bytes;
}

// The scroll of plan, then the update's cells, each way of carrying the
// scroll out weighed in the bytes it sends with them: in the look the
// planner scrolls in, from the row the scroll leaves behind (the planner's
// way, which wins a tie); on a terminal whose erase takes the look's
// colours, in the look the terminal has (the look an update ends in is
// most often what the rows it leaves behind need, and an erase in it saves
// a change of look), counted exactly; and with the cursor left where it
// stands, which sends the same cells but for the move to the first: counted
// exactly only where that move makes it the cheapest. The rows move in the
// model once; each way puts back only the cursor, the look and the rows it
// writes.
void SendScrollAtFewestBytes(const ScrollPlan& plan, int look, const std::uint8_t* cells,
                             CursorShape shape, int row, int column) {
  struct Way {
    int look = 0;
    bool cursorStays = false;
    std::string bytes;  // the scroll's
    int row = -1, column = -1, lookAfter = NoLook;
    bool alternateOn = false;
  };
  // The ways counted exactly, the planner's last; then the one with the cursor staying.
  std::array<Way, 3> ways;
  int count = 0;
  if (Terminal.s.backColourErase && Shown.look != NoLook && ClassOf(Shown.look) != ClassOf(look) &&
      ErasedCellKeyFor(Shown.look) != UnknownCell)
    ways[count++].look = Shown.look;
  ways[count++].look = look;
  const bool stays = !(plan.shift > 0 ? Terminal.s.indn : Terminal.s.rin).empty();
  Way& staying = ways[count];
  staying.look = look;
  staying.cursorStays = true;
  SetMargins(plan.left, plan.right);
  SetRegion(plan.top, plan.bottom);
  const std::size_t start = Update.out.size();
  const int row0 = Shown.row, column0 = Shown.column, look0 = Shown.look;
  const bool alternate0 = Shown.alternateOn;
  for (int k = 0; k < count + (stays ? 1 : 0); ++k) {
    Way& way = ways[k];
    Shown.row = row0;
    Shown.column = column0;
    Shown.look = look0;
    Shown.alternateOn = alternate0;
    Update.out.resize(start);
    ScrollBytes(plan, way.look, cells, way.cursorStays);
    way.bytes.assign(Update.out, start);
    way.row = Shown.row;
    way.column = Shown.column;
    way.lookAfter = Shown.look;
    way.alternateOn = Shown.alternateOn;
  }
  Update.out.resize(start);
  MoveScrolledRows(plan);
  const std::uint32_t behind = RowsLeftBehind(plan);
  static ShownRows moved;
  if (count > 1 || stays) moved.Take(Update.rowsToCheck | behind);
  auto send = [&](const Way& way) {
    Shown.row = way.row;
    Shown.column = way.column;
    Shown.look = way.lookAfter;
    Shown.alternateOn = way.alternateOn;
    EraseScrolledRows(plan);
    // The planner settled the rows left behind for its own look's erase only.
    if (ClassOf(way.look) != ClassOf(look)) Update.rowsToCheck |= behind;
    Update.out.resize(start);
    Update.out += way.bytes;
    SendCells(cells, shape, row, column);
  };
  int best = 0;
  std::size_t fewest = 0;
  for (int k = 0; k < count; ++k) {
    if (k > 0) moved.Put();
    Update.firstCellRow = -2;
    send(ways[k]);
    if (k == 0 || Update.out.size() <= fewest) {
      best = k;
      fewest = Update.out.size();
    }
  }
  // The planner's way, just sent, with the cursor staying instead: the same
  // cells, its first reached from where the cursor stood.
  const Way& planner = ways[count - 1];
  if (stays && Update.firstCellRow >= 0 && best == count - 1) {
    const int endRow = Shown.row, endColumn = Shown.column;
    Shown.row = planner.row;
    Shown.column = planner.column;
    const std::size_t firstMove = MoveBytes(Update.firstCellRow, Update.firstCellColumn);
    Shown.row = staying.row;
    Shown.column = staying.column;
    const std::size_t stayingMove = MoveBytes(Update.firstCellRow, Update.firstCellColumn);
    Shown.row = endRow;
    Shown.column = endColumn;
    if (staying.bytes.size() + stayingMove < planner.bytes.size() + firstMove) {
      moved.Put();
      Update.firstCellRow = -1;
      send(staying);
      if (Update.out.size() < fewest) {
        Update.lastShift = std::abs(plan.shift) == 1 ? plan.shift : 0;
        return;
      }
      best = count - 1;
    }
  }
  Update.firstCellRow = -1;
  if (best != count - 1 || Update.out.size() != fewest) {
    moved.Put();
    send(ways[best]);
  }
  Update.lastShift = std::abs(plan.shift) == 1 ? plan.shift : 0;
}

// The update's cells, with the scroll the planner chose or without one, and
// without a scroll or with the one-line scroll the terminal made last: of
// the two, the one that sends fewer bytes, each counted exactly, goes (the
// planner's on a tie). The planner weighs the bytes before they are made;
// where its choice is a close call (or no scroll), this keeps its guess
// from costing more than the other way would. A clear choice goes as it is
// (in the way of carrying it out that sends the fewest bytes).
void SendCellsAtFewestBytes(const std::uint8_t* cells, int rows, CursorShape shape, int row,
                            int column) {
  const ScrollChoice choice = PlanScrollHere(cells, rows);
  ScrollPlan other;
  if (choice.plan.shift == 0 && std::popcount(Update.rowsToCheck) >= 2)
    other = RepeatedScroll(rows);
  // A scroll the planner finds saves more than its estimates can be out by
  // goes without the cells alone being made to compare; so does the one-line
  // scroll in the region and margins the terminal has, which the planner
  // takes only where every row it moves lands exactly and the rows that
  // differ would send more without it.
  const ScrollPlan& p = choice.plan;
  const bool repeats = std::abs(p.shift) == 1 && p.top == Shown.regionTop &&
                       p.bottom == Shown.regionBottom &&
                       (!Terminal.marginsUsable ||
                        (p.left == Shown.marginLeft && p.right == Shown.marginRight));
  const bool clear = p.shift != 0 && (p.saved >= CloseCall || repeats);
  if (clear) {
    SendScrollAtFewestBytes(choice.plan, choice.look, cells, shape, row, column);
    return;
  }
  if (choice.plan.shift == 0 && other.shift == 0) {
    SendCells(cells, shape, row, column);
    return;
  }
  const ShownState before = Shown;
  const std::uint32_t check = Update.rowsToCheck;
  if (choice.plan.shift != 0) CarryOutScroll(choice.plan, choice.look, cells);
  SendCells(cells, shape, row, column);
  std::string chosen = std::move(Update.out);
  const ShownState chosenShown = Shown;
  const std::uint32_t chosenCheck = Update.rowsToCheck;
  Shown = before;
  Update.rowsToCheck = check;
  Update.out.clear();
  if (other.shift != 0) CarryOutScroll(other, ScrollLook(cells, RowBits(other.bottom + 1) & ~RowBits(other.top)), cells);
  SendCells(cells, shape, row, column);
  int sent = other.shift;
  if (Update.out.size() >= chosen.size()) {
    Update.out = std::move(chosen);
    Shown = chosenShown;
    Update.rowsToCheck = chosenCheck;
    sent = choice.plan.shift;
  }
  if (sent != 0) Update.lastShift = std::abs(sent) == 1 ? sent : 0;
}

CursorShape ShapeFromScanLines() {
  std::uint8_t start = 0, end = 0;
  BiosGetCursorType(start, end);
  if (start & 0x20) return CursorShape::Hidden;
  return start == 0 ? CursorShape::Block : CursorShape::Underline;
}

}  // namespace

const std::string& CursorTo(int row, int column) {
  if (row >= ScreenRows || column >= ScreenColumns) {
    static std::string beyond;  // outside the screen: made each time
    beyond = Param(Terminal.s.cup, row, column);
    return beyond;
  }
  std::string& address = Update.cursorAddresses[row * ScreenColumns + column];
  if (address.empty()) {
    address = Param(Terminal.s.cup, row, column);
    // CSI row;1H is CSI row H: a column left out is the first.
    if (address.size() > 5 && address.compare(0, 2, "\033[") == 0 &&
        address.compare(address.size() - 3, 3, ";1H") == 0 &&
        address.find_first_not_of("0123456789", 2) == address.size() - 3)
      address.replace(address.size() - 3, 3, "H");
  }
  return address;
}

void PrepareScreenUpdate() {
  PreparePlanCosts();
  TakeWrittenVideoRows();
  Update.rowsToCheck = RowBits(ScreenRows);
  for (std::string& address : Update.cursorAddresses) address.clear();
  for (std::string& move : Update.rightMoves) move.clear();
  for (std::string& move : Update.leftMoves) move.clear();
  for (std::string& repeat : Update.repeats) repeat.clear();
  Update.repeatKnown.fill(false);
}

void ShowTooSmallNotice(std::string_view notice) {
  Update.out.clear();
  EndAlternate();
  SetMargins(0, Terminal.columns - 1);
  Shown.look = NoLook;
  SetLook(PlainLook);
  Update.out += Terminal.s.clear;
  Update.out += notice.substr(0, static_cast<std::size_t>(Terminal.columns));
  Shown.row = Shown.column = -1;
  SetCursorVisible(false);
  WriteOut(Update.out);
  Terminal.showingNotice = true;
  Terminal.lastShape = CursorShape::Hidden;
}

void SendScreenUpdate(int column, int row) {
  Update.out.clear();
  const std::uint8_t* cells = VideoMemoryToRead();
  const int rows = std::min(Terminal.lines, ScreenRows);
  Update.rowsToCheck = (Update.rowsToCheck | TakeWrittenVideoRows()) & RowBits(rows);
  Update.memoryCopied = false;
  CursorShape shape = ShapeFromScanLines();
  if (row < 1 || row > rows || column < 1 || column > ScreenColumns) shape = CursorShape::Hidden;
  if (Terminal.showingNotice || Terminal.needFullRepaint) {
    Repaint(cells, rows);
    Terminal.showingNotice = false;
    Terminal.needFullRepaint = false;
    SendCells(cells, shape, row, column);
  } else {
    SendCellsAtFewestBytes(cells, rows, shape, row, column);
  }

  const bool becameVisible =
      shape != CursorShape::Hidden && Terminal.lastShape == CursorShape::Hidden;
  SetCursorVisible(shape != CursorShape::Hidden);

  // Showing the cursor may reset its shape (the Linux console's cnorm does),
  // so the shape is sent again whenever the cursor comes back.
  if (shape != CursorShape::Hidden && Terminal.shapeControl != ShapeControl::None &&
      (shape != Terminal.lastShape || becameVisible)) {
    Update.out += shape == CursorShape::Block ? Terminal.setShapeBlock : Terminal.setShapeUnderline;
    NoteCursorShapeSent();
  }
  Terminal.lastShape = shape;
  if (Terminal.bellPending) {
    Terminal.bellPending = false;
    Update.out += Terminal.s.bel;
  }
  WriteOut(Update.out);
}
