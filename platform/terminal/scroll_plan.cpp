// The scroll planner (scroll_plan.h). Rows and columns count from 0, rows
// from the top of the screen, columns from its left edge.
//
// Every row of wanted is compared, as a mask of the columns that differ
// (two words), with the shown row in its place, with the shown row a shift
// away and with the row of erased cells a scroll leaves. For each shift (by
// one row first; by two or three only when one row finds nothing) the run
// of rows that gains the most cells by moving is the candidate (where the
// terminal has margins, a vacated row's cells count as they would at best).
// It is weighed in bytes over three choices of columns: the span of the
// columns that gain, widened over those where moving costs nothing; the
// full width; the margins the terminal has. The bytes of a choice are
// setting the region and the margins, the scroll itself and the cells its
// rows still send; against them stand the bytes those rows send without a
// scroll, counted at the least (a byte a cell and a move a row) and exactly
// only when the scroll does not beat that.
#include "platform/terminal/scroll_plan.h"

#include <algorithm>
#include <array>
#include <bit>
#include <climits>
#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// A set of columns, with the operations the planner needs (Columns{} is empty).
struct Columns : ColumnBits {
  static constexpr std::uint64_t HighBits = (std::uint64_t{1} << (PlanColumns - 64)) - 1;
  Columns() = default;
  Columns(std::uint64_t l, std::uint64_t h) : ColumnBits{l, h} {}
  explicit Columns(ColumnBits bits) : ColumnBits(bits) {}

  Columns operator|(Columns o) const { return {low | o.low, high | o.high}; }
  Columns operator&(Columns o) const { return {low & o.low, high & o.high}; }
  Columns operator~() const { return {~low, ~high & HighBits}; }
  bool Any() const { return (low | high) != 0; }
  int Count() const { return (low != 0 ? std::popcount(low) : 0) + (high != 0 ? std::popcount(high) : 0); }
  int Lowest() const { return low != 0 ? std::countr_zero(low) : 64 + std::countr_zero(high); }
  int Highest() const { return high != 0 ? 127 - std::countl_zero(high) : 63 - std::countl_zero(low); }
};

// Bits from..to of a word, the range clipped to 0..63.
std::uint64_t Bits(int from, int to) {
  from = std::max(from, 0);
  to = std::min(to, 63);
  if (from > to) return 0;
  const std::uint64_t upTo = to == 63 ? ~std::uint64_t{0} : (std::uint64_t{1} << (to + 1)) - 1;
  return upTo & ~((std::uint64_t{1} << from) - 1);
}

// Columns left..right.
Columns Span(int left, int right) { return {Bits(left, right), Bits(left - 64, right - 64) & Columns::HighBits}; }

const Columns EveryColumn = Span(0, PlanColumns - 1);

// The columns where rows a and b differ, and how many there are.
Columns Differ(const PlanCell* a, const PlanCell* b, int& count) {
  count = 0;
  Columns d{};
#if defined(__SSE2__)
  __m128i differing = _mm_setzero_si128();  // per byte lane, the cells that differ
  for (int block = 0; block < PlanColumns / 16; ++block) {
    const auto* pa = reinterpret_cast<const __m128i*>(a + 16 * block);
    const auto* pb = reinterpret_cast<const __m128i*>(b + 16 * block);
    const __m128i equal = _mm_packs_epi16(_mm_cmpeq_epi16(_mm_loadu_si128(pa), _mm_loadu_si128(pb)),
                                          _mm_cmpeq_epi16(_mm_loadu_si128(pa + 1), _mm_loadu_si128(pb + 1)));
    differing = _mm_add_epi8(differing, _mm_andnot_si128(equal, _mm_set1_epi8(1)));
    const auto bits = static_cast<std::uint64_t>(~_mm_movemask_epi8(equal) & 0xFFFF);
    if (block < 4) {
      d.low |= bits << (16 * block);
    } else {
      d.high = bits;
    }
  }
  const __m128i sums = _mm_sad_epu8(differing, _mm_setzero_si128());
  count = _mm_cvtsi128_si32(sums) + _mm_cvtsi128_si32(_mm_srli_si128(sums, 8));
#else
  for (int c = 0; c < PlanColumns; ++c) {
    if (a[c] == b[c]) continue;
    ++count;
    if (c < 64) {
      d.low |= std::uint64_t{1} << c;
    } else {
      d.high |= std::uint64_t{1} << (c - 64);
    }
  }
#endif
  return d;
}

// Run starts of a set of columns: each column in it whose left neighbour is not.
Columns RunStarts(Columns c) { return {c.low & ~(c.low << 1), c.high & ~((c.high << 1) | (c.low >> 63))}; }

// What the cost of sending a row's cells depends on, beside which cells
// differ: the cells whose glyph is not printable ASCII (more than a byte in
// UTF-8) and the cells whose look differs from the look on their left.
struct RowFacts {
  Columns wide, lookChanges;
};

RowFacts FactsOf(const PlanCell* row) {
  RowFacts f{};
  static_assert(std::endian::native == std::endian::little || std::endian::native == std::endian::big);
#if defined(__SSE2__)
  // Little-endian: the glyph is a cell's low byte, the look its high byte.
  const __m128i glyphs = _mm_set1_epi16(0xFF);
  for (int block = 0; block < PlanColumns / 16; ++block) {
    const auto* at = reinterpret_cast<const __m128i*>(row + 16 * block);
    std::uint64_t wide = 0, changes = 0;
    for (int half = 0; half < 2; ++half) {
      const __m128i cells = _mm_loadu_si128(at + half);
      // The cells on their left: the first cell of the row has none and counts as no change.
      const __m128i firstLane = _mm_set_epi16(0, 0, 0, 0, 0, 0, 0, -1);
      const __m128i left = block == 0 && half == 0
                               ? _mm_or_si128(_mm_slli_si128(cells, 2), _mm_and_si128(cells, firstLane))
                               : _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 16 * block + 8 * half - 1));
      const __m128i glyph = _mm_and_si128(cells, glyphs);
      const __m128i blank = _mm_or_si128(_mm_cmpeq_epi16(glyph, _mm_setzero_si128()), _mm_cmpeq_epi16(glyph, glyphs));
      const __m128i outside =
          _mm_or_si128(_mm_cmplt_epi16(glyph, _mm_set1_epi16(0x20)), _mm_cmpgt_epi16(glyph, _mm_set1_epi16(0x7E)));
      const __m128i isWide = _mm_andnot_si128(blank, outside);
      const __m128i sameLook = _mm_cmpeq_epi16(_mm_srli_epi16(cells, 8), _mm_srli_epi16(left, 8));
      const int wideBits = _mm_movemask_epi8(_mm_packs_epi16(isWide, _mm_setzero_si128())) & 0xFF;
      const int changeBits = ~_mm_movemask_epi8(_mm_packs_epi16(sameLook, _mm_setzero_si128())) & 0xFF;
      wide |= static_cast<std::uint64_t>(wideBits) << (8 * half);
      changes |= static_cast<std::uint64_t>(changeBits) << (8 * half);
    }
    if (block < 4) {
      f.wide.low |= wide << (16 * block);
      f.lookChanges.low |= changes << (16 * block);
    } else {
      f.wide.high = wide;
      f.lookChanges.high = changes;
    }
  }
#else
  auto bytesOf = [](PlanCell cell, int& glyph, int& look) {
    glyph = std::endian::native == std::endian::little ? cell & 0xFF : cell >> 8;
    look = std::endian::native == std::endian::little ? cell >> 8 : cell & 0xFF;
  };
  int previousLook = -1;
  for (int c = 0; c < PlanColumns; ++c) {
    int glyph = 0, look = 0;
    bytesOf(row[c], glyph, look);
    const bool wide = glyph != 0 && glyph != 0xFF && (glyph < 0x20 || glyph > 0x7E);
    const bool change = previousLook >= 0 && look != previousLook;
    previousLook = look;
    const std::uint64_t bit = std::uint64_t{1} << (c % 64);
    if (wide) (c < 64 ? f.wide.low : f.wide.high) |= bit;
    if (change) (c < 64 ? f.lookChanges.low : f.lookChanges.high) |= bit;
  }
#endif
  return f;
}

// The bytes a row sends for its cells in differ, as estimated from the
// sets alone: a move to the row, and a short one (a gap's cells sent again,
// or a move) to each further run of cells; each cell's glyph; a change of
// look wherever the look changes within the cells sent.
long PatchBytes(Columns differ, const RowFacts& facts, const PlanTerminal& t) {
  constexpr int RightMove = 4;  // CSI n C
  if (!differ.Any()) return 0;
  const int cells = differ.Count();
  const int runs = RunStarts(differ).Count();
  const int gaps = differ.Highest() - differ.Lowest() + 1 - cells;
  return std::min(t.address, t.rowStep) + std::min(gaps, RightMove * (runs - 1)) + cells +
         (t.wideGlyph - 1) * (differ & facts.wide).Count() + t.look * (differ & facts.lookChanges).Count();
}

class Planner {
 public:
  Planner(const PlanGrid& grid, const PlanTerminal& terminal)
      : g_(grid), t_(terminal), rows_(std::min(grid.rows, PlanMaxRows)) {
    const std::uint32_t inGrid = rows_ >= 32 ? ~std::uint32_t{0} : (std::uint32_t{1} << rows_) - 1;
    pending_ = grid.pending & inGrid;
    erasedRow_.fill(terminal.erased);
  }

  ScrollPlan Plan() {
    ScrollPlan best;
    if ((!t_.up && !t_.down) || std::popcount(pending_) < 2) return best;
    changed_ = pending_;  // the rows that differ: every other row is equal
    lo_ = std::countr_zero(changed_);
    hi_ = 31 - std::countl_zero(changed_);
    if (Repeat(best)) return best;
    for (std::uint32_t rows = changed_; rows != 0; rows &= rows - 1) {
      const int r = std::countr_zero(rows);
      same_[r] = DifferFromShown(r, r, sameCount_[r], true);
    }
    // Moves by one line first, by two or three only when one finds nothing;
    // of each pair the run that gains more cells is weighed first, and once
    // one saves bytes, a run whose cells could not save more is not weighed.
    for (int lines = 1; lines <= 3 && best.shift == 0; ++lines) {
      std::array<Candidate, 4> candidates{};
      for (int k = 0; k < 2; ++k) {
        const int shift = k == 0 ? lines : -lines;
        if ((shift > 0 ? t_.up : t_.down) && Promising(shift)) {
          BestRun(shift, moved_[k], candidates[2 * k], candidates[2 * k + 1]);
        }
      }
      std::sort(candidates.begin(), candidates.end(),
                [](const Candidate& a, const Candidate& b) { return a.gain > b.gain; });
      // A cell saves its glyph and, at most, a short move.
      const long bytesPerCell = t_.wideGlyph + 4;
      for (Candidate& c : candidates) {
        if (c.plan.shift == 0 || (best.saved > 0 && c.gain * bytesPerCell <= best.saved)) continue;
        Weigh(c, best.saved);
        if (c.plan.saved > best.saved) best = c.plan;
      }
    }
    return best;
  }

 private:
  struct Candidate {
    ScrollPlan plan;
    long gain = 0;  // the cells it saves
    const std::array<Columns, PlanMaxRows>* moved = nullptr;
  };

  const PlanCell* Wanted(int r) const { return g_.wanted + r * PlanColumns; }
  const PlanCell* Shown(int r) const { return g_.shown + r * PlanColumns; }

  // The scroll by one line either way in the region and margins the
  // terminal has (the step before most likely scrolled there), into plan,
  // where every row it moves lands as it should within the margins, the
  // erase spoils fewer bytes of the row it leaves behind that were right
  // before than other margins would cost to set (so none could save more),
  // and it plainly costs fewer bytes, with the cells outside the margins
  // that still differ, than the rows that differ would send without it: the
  // least they send is counted only as far as needed to pass the scroll's.
  bool Repeat(ScrollPlan& plan) {
    const int top = t_.regionTop, bottom = t_.regionBottom;
    const int left = t_.margins >= 0 ? t_.marginLeft : 0, right = t_.margins >= 0 ? t_.marginRight : PlanColumns - 1;
    if (top < 0 || bottom >= rows_ || bottom - top < 2) return false;
    if (left < 0 || right >= PlanColumns || right < left) return false;
    const std::uint32_t region = (bottom >= 31 ? ~std::uint32_t{0} : (std::uint32_t{1} << (bottom + 1)) - 1) &
                                 ~((std::uint32_t{1} << top) - 1);
    if ((changed_ & ~region) != 0 || ((g_.shownKnown & region) != region)) return false;
    const std::size_t inside = sizeof(PlanCell) * static_cast<std::size_t>(right - left + 1);
    const int after = PlanColumns - 1 - right;
    // The cells outside the margins: a few compared one by one, more as a block.
    auto alike = [](const PlanCell* a, const PlanCell* b, int n) {
      if (n > 4) return std::memcmp(a, b, sizeof(PlanCell) * static_cast<std::size_t>(n)) == 0;
      for (int c = 0; c < n; ++c) {
        if (a[c] != b[c]) return false;
      }
      return true;
    };
    for (int shift : {1, -1}) {
      if (shift > 0 ? !t_.up : !t_.down) continue;
      // Every moved row: its columns inside from the row a line away; those
      // outside stay where they are, and where they differ they are sent.
      bool exact = true;
      std::uint32_t moved = 0, outsideDiffers = 0;
      for (int r = shift > 0 ? top : top + 1; exact && r <= (shift > 0 ? bottom - 1 : bottom); ++r) {
        exact = std::memcmp(Wanted(r) + left, Shown(r + shift) + left, inside) == 0;
        moved |= std::uint32_t{1} << r;
        if (!alike(Wanted(r), Shown(r), left) || !alike(Wanted(r) + right + 1, Shown(r) + right + 1, after)) {
          outsideDiffers |= std::uint32_t{1} << r;
        }
      }
      if (!exact) continue;
      const int hole = shift > 0 ? bottom : top;
      int count = 0;
      const Columns in = Span(left, right), erased = DifferFromErased(hole), same = DifferFromShown(hole, hole, count);
      if (t_.margins >= 0 && PatchBytes(erased & ~same & in, Facts(hole), t_) >= t_.margins) continue;
      const Columns paint = (erased & in) | (same & ~in);
      long bytes = t_.eraseLook + t_.address + 1 + PatchBytes(paint, Facts(hole), t_);
      const std::uint32_t settled = (moved & ~outsideDiffers) | (paint.Any() ? 0u : std::uint32_t{1} << hole);
      for (; outsideDiffers != 0; outsideDiffers &= outsideDiffers - 1) {
        const int r = std::countr_zero(outsideDiffers);
        bytes += PatchBytes(DifferFromShown(r, r, count, true) & ~in, Facts(r), t_);
      }
      // Each row that differs sends a move and a cell at the least; counted
      // cell by cell only while that is not enough.
      long least = 2L * std::popcount(changed_);
      for (std::uint32_t rows = changed_; rows != 0 && least <= bytes; rows &= rows - 1) {
        DifferFromShown(std::countr_zero(rows), std::countr_zero(rows), count, true);
        least += count - 1;
      }
      if (least <= bytes) continue;
      plan = ScrollPlan{shift, top, bottom, left, right, least - bytes, settled};
      return true;
    }
    return false;
  }

  const RowFacts& Facts(int r) {
    if (!factsDone_[r]) {
      facts_[r] = FactsOf(Wanted(r));
      factsDone_[r] = true;
    }
    return facts_[r];
  }

  // The columns where wanted row r differs from shown row s (all of them
  // when s is not known), and how many; at once for rows that are equal (as
  // rows moved by a scroll are), unless they are known to differ.
  Columns DifferFromShown(int r, int s, int& count, bool differs = false) const {
    count = PlanColumns;
    if (((g_.shownKnown >> s) & 1) == 0) return EveryColumn;
    const PlanCell* shown = g_.shown + s * PlanColumns;
    count = 0;
    if (!differs && std::memcmp(Wanted(r), shown, PlanColumns * sizeof(PlanCell)) == 0) return {};
    return Differ(Wanted(r), shown, count);
  }

  // The columns where wanted row r differs from what a scroll leaves.
  Columns DifferFromErased(int r) {
    if (!erasedDone_[r]) {
      int count = PlanColumns;
      erased_[r] = t_.erasedKnown ? Differ(Wanted(r), erasedRow_.data(), count) : EveryColumn;
      erasedDone_[r] = true;
    }
    return erased_[r];
  }

  // True when at least half of a sample of the rows that differ (every
  // fourth of them, from the first, three at most) would differ in less
  // than half as many cells a shift away: only then is the shift worth a
  // full look.
  bool Promising(int shift) const {
    int k = 0, sampled = 0, closer = 0;
    for (std::uint32_t rows = changed_; rows != 0 && sampled < 3; rows &= rows - 1, ++k) {
      const int r = std::countr_zero(rows), from = r + shift;
      if (k % 4 != 0 || from < 0 || from >= rows_) continue;
      ++sampled;
      int there = 0;
      DifferFromShown(r, from, there);
      if (2 * there < sameCount_[r]) ++closer;
    }
    return 2 * closer >= sampled && closer > 0;
  }

  // The rows a scroll by shift vacates within top..bottom.
  static int FirstHole(const ScrollPlan& p) { return p.shift > 0 ? p.bottom - p.shift + 1 : p.top; }
  static int LastHole(const ScrollPlan& p) { return p.shift > 0 ? p.bottom : p.top - p.shift - 1; }
  static bool IsHole(const ScrollPlan& p, int r) { return r >= FirstHole(p) && r <= LastHole(p); }

  // The run of rows that gains the most cells by a scroll by shift (its
  // moved rows among the pending ones' span) into best, and the run that
  // spans the terminal's scroll region into kept, when either gains; moved
  // gets what each row would differ in once moved.
  void BestRun(int shift, std::array<Columns, PlanMaxRows>& moved, Candidate& best, Candidate& kept) {
    const bool up = shift > 0;
    // The moved rows span the rows that differ, and the terminal's region
    // where it holds them: rows that stay alike may move along.
    int first = lo_, last = hi_;
    if (t_.regionTop >= 0 && t_.regionTop <= lo_ && t_.regionBottom >= hi_) {
      first = up ? t_.regionTop : t_.regionTop - shift;
      last = std::min(up ? t_.regionBottom - shift : t_.regionBottom, rows_ - 1);
    }
    auto movable = [&](int r) { return r >= first && r <= last && r + shift >= 0 && r + shift < rows_; };
    std::array<int, PlanMaxRows> movedCount{};
    for (int r = first; r <= last; ++r) {
      if (movable(r)) moved[r] = DifferFromShown(r, r + shift, movedCount[r]);
    }
    long run = 0;
    int runStart = first;
    for (int r = first; r <= last; ++r) {
      if (!movable(r)) {
        run = 0;
        runStart = r + 1;
        continue;
      }
      // A run that lost cells starts anew; rows that gain nothing stay in it.
      if (run < 0) {
        run = 0;
        runStart = r;
      }
      run += sameCount_[r] - movedCount[r];
      // The region spans the moved rows and the rows they leave behind.
      const int top = up ? runStart : runStart + shift;
      const int bottom = up ? r + shift : r;
      if (top < 0 || bottom >= rows_) continue;
      // Where the next row moves as it is, the run that takes it in too
      // gains at least as much (the rows vacated then count alike): only
      // the run's end is weighed, and the run in the terminal's region.
      const bool inRegion = top == t_.regionTop && bottom == t_.regionBottom;
      if (up && movable(r + 1) && !moved[r + 1].Any() && !inRegion) continue;
      long gain = run;
      bool holesChange = true;
      for (int k = 0; k < std::abs(shift); ++k) {
        // With margins, a vacated row's cells that the erase would spoil
        // may lie outside them; only those spoilt either way count.
        const int hole = up ? bottom - k : top + k;
        const Columns erased = DifferFromErased(hole);
        gain += sameCount_[hole] - (t_.margins >= 0 ? erased & same_[hole] : erased).Count();
        holesChange = holesChange && same_[hole].Any();
      }
      const Candidate here{{shift, top, bottom}, gain, &moved};
      // Of runs that gain alike, the longer one whose vacated rows change
      // anyway: rows moved onto their like cost nothing, and the region
      // stays the same from step to step.
      // A run that loses cells is kept too, when no run gains: its rows may
      // still save their moves, which the cells alone do not tell.
      if (best.plan.shift == 0 || gain > best.gain || (gain == best.gain && gain > 0 && holesChange))
        best = here;
      if (gain > 0 && top == t_.regionTop && bottom == t_.regionBottom) kept = here;
    }
    if (kept.plan.top == best.plan.top && kept.plan.bottom == best.plan.bottom) kept = Candidate{};
  }

  // The bytes of the update's part in the region's rows with the columns
  // left..right, or any number from limit up once they reach it; there[r]
  // holds what row r differs in where the scroll moves it.
  // The rows that send something whatever the columns (busy), and the
  // columns the other rows differ in where they stay (quiet): where moving
  // takes all of those in, only the busy rows send anything.
  struct RegionRows {
    std::array<int, PlanMaxRows> busy;
    int busyCount = 0;
    Columns quiet{};
  };

  long ScrollBytes(const ScrollPlan& p, const std::array<Columns, PlanMaxRows>& there, const RegionRows& rows,
                   int left, int right, long limit) {
    long bytes = t_.eraseLook + t_.address + std::min(std::abs(p.shift), 4);
    if (p.top != t_.regionTop || p.bottom != t_.regionBottom) bytes += t_.region;
    if (t_.margins >= 0 && (left != t_.marginLeft || right != t_.marginRight)) {
      bytes += left == 0 && right == PlanColumns - 1 ? t_.fullWidth : t_.margins;
    }
    const Columns inside = Span(left, right), outside = ~inside;
    auto add = [&](int r) {
      const Columns after = (there[r] & inside) | (same_[r] & outside);
      if (after.Any()) bytes += PatchBytes(after, Facts(r), t_);
    };
    if (!(rows.quiet & outside).Any()) {
      for (int k = 0; k < rows.busyCount && bytes < limit; ++k) add(rows.busy[k]);
    } else {
      for (int r = p.top; r <= p.bottom && bytes < limit; ++r) add(r);
    }
    return bytes;
  }

  // Chooses the candidate's columns and puts what it saves in bytes into
  // its plan, when that is more than beat.
  void Weigh(Candidate& c, long beat) {
    ScrollPlan& plan = c.plan;
    plan.saved = 0;
    // What each row of the region differs in once moved, the columns where
    // moving helps some row of it, and where it hurts one.
    std::array<Columns, PlanMaxRows> there;
    RegionRows rows;
    Columns helps{}, hurts{};
    for (int r = plan.top; r <= plan.bottom; ++r) {
      there[r] = IsHole(plan, r) ? DifferFromErased(r) : (*c.moved)[r];
      helps = helps | (same_[r] & ~there[r]);
      hurts = hurts | (there[r] & ~same_[r]);
      if (there[r].Any()) {
        rows.busy[rows.busyCount++] = r;
      } else {
        rows.quiet = rows.quiet | same_[r];
      }
    }
    if (!helps.Any()) return;
    long least = 0;  // the least the region's rows send without the scroll
    for (int r = plan.top; r <= plan.bottom; ++r) least += sameCount_[r] > 0 ? 1 + sameCount_[r] : 0;
    std::array<std::pair<int, int>, 3> choices{{{0, PlanColumns - 1}, {-1, -1}, {-1, -1}}};
    if (t_.margins >= 0) {
      // Out to the nearest column on either side where moving hurts.
      const Columns leftOf = hurts & Span(0, helps.Lowest() - 1);
      const Columns rightOf = hurts & Span(helps.Highest() + 1, PlanColumns - 1);
      choices[1] = {leftOf.Any() ? leftOf.Highest() + 1 : 0, rightOf.Any() ? rightOf.Lowest() - 1 : PlanColumns - 1};
      if (t_.marginLeft >= 0 && t_.marginRight < PlanColumns) choices[2] = {t_.marginLeft, t_.marginRight};
    }
    long bytes = -1;
    Columns inside{};
    for (std::size_t k = 0; k < choices.size(); ++k) {
      const auto [left, right] = choices[k];
      if (left < 0 || (k == 2 && choices[2] == choices[1]) || (k > 0 && choices[k] == choices[0])) continue;
      // A choice that sends more than the best one so far, or than the
      // region's rows could save, is not counted to its end.
      long limit = bytes < 0 ? LONG_MAX : bytes;
      const long b = ScrollBytes(plan, there, rows, left, right, limit);
      if (bytes < 0 || b < bytes) {
        bytes = b;
        plan.left = left;
        plan.right = right;
        inside = Span(left, right);
      }
    }
    plan.settled = 0;
    for (int r = plan.top; r <= plan.bottom; ++r) {
      if (!((there[r] & inside) | (same_[r] & ~inside)).Any()) plan.settled |= std::uint32_t{1} << r;
    }
    // Candidates are ranked by what they save against the least the rows
    // send without a scroll; where that is nothing, against the bytes they
    // would send, which only a close call needs.
    long without = least;
    if (bytes >= least && beat <= 0) {
      without = 0;
      for (int r = plan.top; r <= plan.bottom; ++r) {
        if (same_[r].Any()) without += PatchBytes(same_[r], Facts(r), t_);
      }
    }
    plan.saved = without - bytes;
  }

  const PlanGrid& g_;
  const PlanTerminal& t_;
  const int rows_;
  std::uint32_t pending_ = 0, changed_ = 0;
  int lo_ = 0, hi_ = 0;
  std::array<PlanCell, PlanColumns> erasedRow_{};
  std::array<Columns, PlanMaxRows> same_{};  // wanted row r against shown row r
  std::array<int, PlanMaxRows> sameCount_{};
  // Filled in as needed (their rows only are read): against the shown row
  // each row would get, by direction; against the erased row; each row's facts.
  std::array<std::array<Columns, PlanMaxRows>, 2> moved_;
  std::array<Columns, PlanMaxRows> erased_;
  std::array<bool, PlanMaxRows> erasedDone_{};
  std::array<RowFacts, PlanMaxRows> facts_;
  std::array<bool, PlanMaxRows> factsDone_{};
};

}  // namespace

ScrollPlan PlanScroll(const PlanGrid& grid, const PlanTerminal& terminal) { return Planner(grid, terminal).Plan(); }

ColumnBits DifferingColumns(const PlanCell* a, const PlanCell* b) {
  int count = 0;
  if (std::memcmp(a, b, PlanColumns * sizeof(PlanCell)) == 0) return {};
  return Differ(a, b, count);
}
