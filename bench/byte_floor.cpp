// The byte floor of an exact repaint (byte_floor.h): every way the header
// names is priced in bytes, and the cheapest order of the runs to write is
// found over all orders (a search over the sets of runs written, by the run
// written last, which fixes the cursor and the look). Rows and columns count
// from 0; a cursor that wrote the last column waits there to wrap.
#include "bench/byte_floor.h"

#include <algorithm>
#include <climits>
#include <cstddef>
#include <vector>

namespace byte_floor {
namespace {

constexpr long Never = LONG_MAX / 4;
constexpr int MostRunsSearched = 12;

int Digits(int n) { return n >= 100 ? 3 : n >= 10 ? 2 : 1; }

// A colour as an SGR part: 39/49, 3N/4N, 9N/10N, 38;5;N/48;5;N.
int ColourPart(int index, bool foreground) {
  if (index < 0 || index < 8) return 2;
  if (index < 16) return foreground ? 2 : 3;
  return 5 + Digits(index);
}

struct Cursor {
  int row = 0, column = 0;
  bool waits = false;  // wrote the last column: waits there to wrap
};

int Address(int row, int column) {
  return 3 + Digits(row + 1) + (column == 0 ? 0 : 1 + Digits(column + 1));
}
int Forward(int n) { return n == 1 ? 3 : 3 + Digits(n); }
int Back(int n) { return std::min(n, n == 1 ? 3 : 3 + Digits(n)); }
int Up(int n) { return n == 1 ? 3 : 3 + Digits(n); }

// One run: cells [from, to] of a row, in one look, all to be written.
struct Run {
  int row = 0, from = 0, to = 0;
  Look look;
  long glyphBytes = 0;
};

class Repaint {
 public:
  Repaint(const Kind& kind, const Screen& after, const Screen& wanted, Look pen)
      : kind_(kind), after_(after), wanted_(wanted), pen_(pen) {
    const int columns = wanted.columns;
    need_.assign(wanted.cells.size(), false);
    for (int r = 0; r < wanted.rows; ++r) {
      for (int c = 0; c < columns; ++c) {
        const bool differs = !(after.At(r, c) == wanted.At(r, c));
        need_[static_cast<std::size_t>(r * columns + c)] = differs;
        if (!differs) continue;
        const Cell& cell = wanted.At(r, c);
        // A run takes in the cells before it in its row that need nothing
        // but show in its look, where sending them again costs no more
        // than a move over them would.
        bool joins = false;
        long gapBytes = 0;
        if (!runs_.empty() && runs_.back().row == r && runs_.back().look == cell.look) {
          joins = true;
          for (int g = runs_.back().to + 1; g < c && joins; ++g) {
            const Cell& gap = wanted.At(r, g);
            joins = gap.look == cell.look;
            gapBytes += static_cast<long>(gap.glyph.size());
          }
          joins = joins && gapBytes <= Forward(std::max(c - runs_.back().to - 1, 1));
        }
        if (!joins) {
          runs_.push_back({r, c, c, cell.look, 0});
          gapBytes = 0;
        }
        runs_.back().to = c;
      }
    }
    // Each run's glyphs, a stretch of one glyph as that glyph and a repeat
    // (CSI n b) where the terminal has it and that is shorter.
    for (Run& run : runs_) {
      run.glyphBytes = 0;
      for (int c = run.from; c <= run.to;) {
        const Cell& cell = wanted.At(run.row, c);
        int same = 1;
        while (c + same <= run.to && wanted.At(run.row, c + same) == cell) ++same;
        const long each = static_cast<long>(cell.glyph.size());
        run.glyphBytes += each + (kind.repeat && same > 1
                                      ? std::min<long>(each * (same - 1), 3 + Digits(same - 1))
                                      : each * (same - 1));
        c += same;
      }
    }
  }

  // The fewest bytes from any of the starts (a cursor and the bytes spent to
  // reach it) to every run written and the cursor at its place.
  long Cheapest(const std::vector<std::pair<Cursor, long>>& starts) const {
    const Cursor end{wanted_.cursorRow, wanted_.cursorColumn, false};
    const int n = static_cast<int>(runs_.size());
    auto fromStarts = [&](const Run* run) {
      long best = Never;
      for (const auto& [cursor, bytes] : starts) {
        const long move = run == nullptr ? Move(cursor, end, pen_)
                                         : Move(cursor, {run->row, run->from, false}, pen_);
        best =
            std::min(best, bytes + move +
                               (run == nullptr ? 0 : LookBytes(pen_, run->look) + run->glyphBytes));
      }
      return best;
    };
    if (n == 0) return fromStarts(nullptr);
    if (n > MostRunsSearched) {
      // Row order: the first run from the start, each next one from the one before.
      long bytes = fromStarts(&runs_[0]);
      for (int k = 1; k < n; ++k)
        bytes += Step(runs_[static_cast<std::size_t>(k - 1)], runs_[static_cast<std::size_t>(k)]);
      return bytes + Move(After(runs_.back()), end, runs_.back().look);
    }
    const std::size_t sets = std::size_t{1} << n;
    std::vector<long> best(sets * static_cast<std::size_t>(n), Never);
    std::vector<long> step(static_cast<std::size_t>(n * n));
    for (int a = 0; a < n; ++a)
      for (int b = 0; b < n; ++b)
        step[static_cast<std::size_t>(a * n + b)] =
            a == b ? Never
                   : Step(runs_[static_cast<std::size_t>(a)], runs_[static_cast<std::size_t>(b)]);
    for (int k = 0; k < n; ++k)
      best[(std::size_t{1} << k) * static_cast<std::size_t>(n) + static_cast<std::size_t>(k)] =
          fromStarts(&runs_[static_cast<std::size_t>(k)]);
    for (std::size_t set = 1; set < sets; ++set) {
      for (int last = 0; last < n; ++last) {
        const long here = best[set * static_cast<std::size_t>(n) + static_cast<std::size_t>(last)];
        if (here >= Never || !((set >> last) & 1)) continue;
        for (int next = 0; next < n; ++next) {
          if ((set >> next) & 1) continue;
          const std::size_t to = (set | (std::size_t{1} << next)) * static_cast<std::size_t>(n) +
                                 static_cast<std::size_t>(next);
          best[to] = std::min(best[to], here + step[static_cast<std::size_t>(last * n + next)]);
        }
      }
    }
    long fewest = Never;
    for (int last = 0; last < n; ++last) {
      const Run& run = runs_[static_cast<std::size_t>(last)];
      fewest = std::min(
          fewest, best[(sets - 1) * static_cast<std::size_t>(n) + static_cast<std::size_t>(last)] +
                      Move(After(run), end, run.look));
    }
    return fewest;
  }

  const std::vector<Run>& Runs() const { return runs_; }

  // The cheapest cursor move from from to to, the terminal in look pen.
  long Move(const Cursor& from, const Cursor& to, const Look& pen) const {
    if (!from.waits && from.row == to.row && from.column == to.column) return 0;
    long best = Address(to.row, to.column);
    if (from.waits) {
      // A carriage return ends the wait, on the same row.
      if (to.row == from.row) best = std::min(best, 1 + Along(to.row, 0, to.column, pen));
      const int down = to.row - from.row;
      if (down > 0 && down <= 3 && !(from.row <= kind_.regionBottom && kind_.regionBottom < to.row))
        best = std::min(best, 1 + down + Along(to.row, 0, to.column, pen));
      return best;
    }
    const int down = to.row - from.row;
    if (down == 0) return std::min(best, Along(to.row, from.column, to.column, pen));
    if (down > 0 && down <= 3 && !(from.row <= kind_.regionBottom && kind_.regionBottom < to.row))
      best = std::min(best, down + Along(to.row, from.column, to.column, pen));
    if (down < 0) best = std::min(best, Up(-down) + Along(to.row, from.column, to.column, pen));
    return best;
  }

 private:
  Cursor After(const Run& run) const {
    return run.to == wanted_.columns - 1 ? Cursor{run.row, run.to, true}
                                         : Cursor{run.row, run.to + 1, false};
  }

  // Run b after run a: the move, the look, the glyphs.
  long Step(const Run& a, const Run& b) const {
    return Move(After(a), {b.row, b.from, false}, a.look) + LookBytes(a.look, b.look) +
           b.glyphBytes;
  }

  // Along row `row` from column from to column to, in look pen, the cursor
  // standing there (not waiting to wrap).
  long Along(int row, int from, int to, const Look& pen) const {
    if (from == to) return 0;
    if (to > from) {
      long again = 0;
      for (int c = from; c < to && again < Never; ++c) {
        const std::size_t at = static_cast<std::size_t>(row * wanted_.columns + c);
        const Cell& cell = wanted_.cells[at];
        again =
            need_[at] || !(cell.look == pen) ? Never : again + static_cast<long>(cell.glyph.size());
      }
      return std::min<long>(Forward(to - from), again);
    }
    return std::min<long>(Back(from - to), 1 + Along(row, 0, to, pen));
  }

  const Kind& kind_;
  const Screen& after_;
  const Screen& wanted_;
  Look pen_;
  std::vector<bool> need_;
  std::vector<Run> runs_;
};

}  // namespace

int LookBytes(const Look& from, const Look& to) {
  if (from == to) return 0;
  // The parts that change.
  int parts = 0, length = 0;
  auto part = [&](int bytes) {
    ++parts;
    length += bytes;
  };
  const bool flagsFrom[4] = {from.bold, from.underline, from.blink, from.reverse};
  const bool flagsTo[4] = {to.bold, to.underline, to.blink, to.reverse};
  for (int k = 0; k < 4; ++k)
    if (flagsFrom[k] != flagsTo[k]) part(flagsTo[k] ? 1 : 2);
  if (from.fg != to.fg) part(ColourPart(to.fg, true));
  if (from.bg != to.bg) part(ColourPart(to.bg, false));
  const int changes = 3 + length + (parts - 1);
  // A reset, then the new look's parts.
  int resetParts = 0, resetLength = 0;
  for (int k = 0; k < 4; ++k) {
    if (flagsTo[k]) {
      ++resetParts;
      resetLength += 1;
    }
  }
  if (to.fg >= 0) {
    ++resetParts;
    resetLength += ColourPart(to.fg, true);
  }
  if (to.bg >= 0) {
    ++resetParts;
    resetLength += ColourPart(to.bg, false);
  }
  const int reset = resetParts == 0 ? 3 : 4 + resetParts + resetLength;
  return std::min(changes, reset);
}

long FewestBytes(const Kind& kind, const Screen& shown, const Screen& wanted) {
  const Cursor start{shown.cursorRow, shown.cursorColumn, false};
  // No scroll.
  long fewest = Repaint(kind, shown, wanted, shown.pen).Cheapest({{start, 0}});
  if (kind.regionBottom - kind.regionTop < 1) return fewest;
  // A scroll by a line, up or down, in the pen's look or in one the cells need.
  std::vector<Look> looks{shown.pen};
  for (const Cell& cell : wanted.cells)
    if (std::find(looks.begin(), looks.end(), cell.look) == looks.end()) looks.push_back(cell.look);
  const Repaint before(kind, shown, shown, shown.pen);
  for (const int shift : {1, -1}) {
    for (const Look& look : looks) {
      if (!kind.backColourErase && !(look == shown.pen))
        continue;  // the erase is the default look anyway
      Screen after = shown;
      const int columns = shown.columns;
      Cell erased;
      if (kind.backColourErase) erased.look = look;
      auto row = [&](int r) { return after.cells.begin() + r * columns; };
      if (shift > 0) {
        for (int r = kind.regionTop; r < kind.regionBottom; ++r)
          std::copy_n(shown.cells.begin() + (r + 1) * columns, columns, row(r));
        std::fill_n(row(kind.regionBottom), columns, erased);
      } else {
        for (int r = kind.regionBottom; r > kind.regionTop; --r)
          std::copy_n(shown.cells.begin() + (r - 1) * columns, columns, row(r));
        std::fill_n(row(kind.regionTop), columns, erased);
      }
      const long lookBytes = LookBytes(shown.pen, look);
      const Repaint repaint(kind, after, wanted, look);
      // CSI 1 S or CSI 1 T, the cursor where it was; or a line feed at the
      // region's bottom (reverse index at its top), from a column of a run
      // or the first.
      const int edge = shift > 0 ? kind.regionBottom : kind.regionTop;
      std::vector<std::pair<Cursor, long>> starts{{start, lookBytes + 4}};
      std::vector<int> columnsTried{0};
      for (const Run& run : repaint.Runs()) columnsTried.push_back(run.from);
      for (const int c : columnsTried) {
        const long reach = before.Move(start, {edge, c, false}, shown.pen);
        starts.push_back({{edge, c, false}, lookBytes + reach + (shift > 0 ? 1 : 2)});
      }
      fewest = std::min(fewest, repaint.Cheapest(starts));
    }
  }
  return fewest;
}

}  // namespace byte_floor
