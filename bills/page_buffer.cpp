// The page buffer: the current bill's lines, columns 1 to 80, as the view,
// the printer and the save file read them. Positions are byte offsets into
// the billing file and 1-based line numbers of it (buffer line k is file
// line k).
//
// No line is kept beyond a cache of 32: it is filled by a walk from where
// the last fill ended or from the nearest of a bounded set of line offsets
// of the current bill (every stride-th line, the stride doubling whenever
// the set is full), or for lines near the bill's end from line BillEnd
// counted back through the block's marks; lines the block holds and its
// marks show are taken from it without a walk. A line that is not where the
// walks found it before ends the run with the read-failure report.
//
// The writer's walk through a whole bill (VisitBillLines) goes past the
// cache: the lines go to it in runs, straight from the block, block by
// block: those a block holds whole found through its marks (all of a bill
// that finding its end left in the block, the usual case), and the line a
// block cuts walked, which reads the block it lies in.
#include <algorithm>
#include <cstring>
#include <limits>

#include "bills/bill_reader.h"
#include "bills/bit_count.h"
#include "bills/line_walker.h"
#include "bills/text_marks.h"
#include "platform/files/line_stops.h"

namespace {

// Lines kept in the cache before the one asked for, for scrolling up.
constexpr std::int64_t CacheLead = 8;
constexpr std::size_t MaxLineOffsets = 4096;

// The start of line target, found by counting back the line ends before end
// (the start of a later line) down to no further than low, through the stop
// bits of the block: false when the block or its marks do not hold them all.
bool LineStartBefore(const BillReader::Blocks& blocks, std::uint64_t low, LinePosition end,
                     std::int64_t target, LinePosition& found) {
  const std::uint64_t base = blocks.blockOffset;
  if (target >= end.line || end.offset <= base || end.offset > base + blocks.blockLength ||
      end.offset > base + 64 * blocks.markedTo) {
    return false;
  }
  low = std::max(low, base + 64 * blocks.markedFrom);
  if (end.offset <= low) return false;
  const std::uint8_t* b = blocks.bytes.get();
  const std::uint64_t* stops = blocks.stopBits.data();
  const int follower = LineEndFollower(blocks.lineEnd);
  const std::size_t lowAt = static_cast<std::size_t>(low - base);
  const std::size_t endAt = static_cast<std::size_t>(end.offset - base);
  // The line end before line target's start is the (end.line - target + 1)th one back.
  std::int64_t wanted = end.line - target + 1;
  std::size_t w = (endAt - 1) >> 6;
  std::uint64_t word = stops[w] & (~std::uint64_t{0} >> (63 - ((endAt - 1) & 63)));
  for (;;) {
    if (w == lowAt >> 6) word &= ~std::uint64_t{0} << (lowAt & 63);
    const int count = BitCount(word);
    if (count < wanted) {
      wanted -= count;
    } else {
      for (; wanted > 1; --wanted) word &= ~(std::uint64_t{1} << (63 - __builtin_clzll(word)));
      std::size_t next = (w << 6) + 64 - static_cast<std::size_t>(__builtin_clzll(word));
      if (next < endAt && b[next] == follower) ++next;
      found = {base + next, target};
      return true;
    }
    if (w == lowAt >> 6) return false;
    word = stops[--w];
  }
}

// Hands visit the lines from at on, as a walk of every line would, for as
// long as the block read last holds them and its marks show their line ends
// (the line end with the byte after it in the block), without reading anything; at
// moves on past each line handed. True when visit returned false.
template <typename Visit>
bool VisitMarkedLines(const BillReader::Blocks& blocks, LinePosition& at, Visit&& visit) {
  const std::uint64_t base = blocks.blockOffset;
  const std::size_t n = blocks.blockLength;
  if (at.offset < base || at.offset >= base + n) return false;
  const std::uint8_t* b = blocks.bytes.get();
  const std::uint64_t* stops = blocks.stopBits.data();
  const std::uint8_t lineEnd = blocks.lineEnd;
  const int follower = LineEndFollower(lineEnd);
  std::size_t start = static_cast<std::size_t>(at.offset - base);
  if ((start >> 6) < blocks.markedFrom) return false;
  const std::size_t words = std::min(blocks.markedTo, (n + 63) / 64);
  for (;;) {
    std::size_t w = start >> 6;
    if (w >= words) return false;
    std::uint64_t word = stops[w] & (~std::uint64_t{0} << (start & 63));
    while (word == 0) {
      if (++w >= words) return false;
      word = stops[w];
    }
    const std::size_t stop = (w << 6) + static_cast<std::size_t>(__builtin_ctzll(word));
    if (stop + 1 >= n || b[stop] != lineEnd) return false;
    const std::size_t next = stop + 1 + (b[stop + 1] == follower ? 1 : 0);
    const bool more = visit(BlockLine(b, base, at.line, start, stop, next));
    at = {base + next, at.line + 1};
    if (!more) return true;
    start = next;
  }
}

// Lines gathered into a run before it is handed over.
constexpr std::size_t RunLines = 256;

// A run being gathered: where its lines start and end in the buffer they lie in.
struct RunBuffer {
  std::uint32_t starts[RunLines];
  std::uint32_t ends[RunLines + 64];  // room for a word's line ends past a full run
};

// Hands visit the lines from from on in the block b (file offset base),
// whose stop bits are marked there, that end before limit, in runs: the
// line ends of a run are gathered from the stop bits, four a word without a
// branch (more only in a word of many short lines), and each line's start
// follows from the end before it, so that nothing branches on the lines'
// lengths. at moves on past each run handed; false when visit returned false.
template <typename Count>
[[gnu::always_inline]] inline bool VisitMarkedLinesOf(const std::uint8_t* b, std::uint64_t base,
                                                      const std::uint64_t* stops, std::size_t limit,
                                                      int follower, LinePosition& at,
                                                      const LineRunVisit& visit, Count count) {
  RunBuffer run;
  std::size_t start = static_cast<std::size_t>(at.offset - base);  // of the next line
  const std::size_t lastWord = (limit - 1) >> 6;
  while (start < limit) {
    // The line ends from start on, word by word, until a run's worth is gathered.
    std::size_t gathered = 0;
    for (std::size_t w = start >> 6; w <= lastWord && gathered < RunLines; ++w) {
      std::uint64_t word = stops[w];
      if (w == (start >> 6)) word &= ~std::uint64_t{0} << (start & 63);
      if (w == lastWord) word &= ~std::uint64_t{0} >> (63 - ((limit - 1) & 63));
      const auto wordAt = static_cast<std::uint32_t>(w << 6);
      const auto bits = static_cast<std::size_t>(count(word));
      std::uint32_t* out = run.ends + gathered;
      // The top bit keeps the count of an empty word defined; what lies past
      // the word's own line ends is overwritten by the next word's.
      for (int i = 0; i < 4; ++i) {
        out[i] =
            wordAt + static_cast<std::uint32_t>(__builtin_ctzll(word | (std::uint64_t{1} << 63)));
        word &= word - 1;
      }
      for (std::size_t i = 4; i < bits; ++i) {
        out[i] = wordAt + static_cast<std::uint32_t>(__builtin_ctzll(word));
        word &= word - 1;
      }
      gathered += bits;
    }
    // A word may have gathered more than a run takes: the next run gathers
    // again from the line after the run's last.
    const std::size_t taken = std::min(gathered, RunLines);
    if (taken == 0) break;
    for (std::size_t i = 0; i < taken; ++i) {
      run.starts[i] = static_cast<std::uint32_t>(start);
      const std::size_t stop = run.ends[i];
      start = stop + 1 + (b[stop + 1] == follower ? 1 : 0);
    }
    const bool more = visit(LineRun{b, run.starts, run.ends, taken});
    at = {base + start, at.line + static_cast<std::int64_t>(taken)};
    if (!more) return false;
  }
  return true;
}

#if defined(REBILL_WIDE_LINE_STOPS)
__attribute__((target("popcnt"))) bool VisitMarkedLinesFast(const std::uint8_t* b,
                                                            std::uint64_t base,
                                                            const std::uint64_t* stops,
                                                            std::size_t limit, int follower,
                                                            LinePosition& at,
                                                            const LineRunVisit& visit) {
  return VisitMarkedLinesOf(b, base, stops, limit, follower, at, visit,
                            [](std::uint64_t x) { return __builtin_popcountll(x); });
}
#endif

// Hands visit, in runs, the lines from at on, up to the one at end, that
// the block read last holds whole: those whose line end (and the byte after
// it) lies in the block, before its first 26. Their words are marked
// first where no walk marked them yet. at moves on past the lines handed;
// false when visit returned false.
bool VisitLinesInBlock(BillReader::Blocks& blocks, LinePosition& at, LinePosition end,
                       const LineRunVisit& visit) {
  const std::uint64_t base = blocks.blockOffset;
  const std::size_t n = blocks.blockLength;
  if (at.offset < base || at.offset >= base + n || end.offset <= at.offset) return true;
  const std::size_t from = static_cast<std::size_t>(at.offset - base);
  std::size_t limit = std::min({n - 1, blocks.blockEndMark});
  if (end.offset < base + limit) limit = static_cast<std::size_t>(end.offset - base);
  if (limit <= from) return true;
  // The marked words, one stretch of the block, taken on over these lines'.
  const std::size_t firstWord = from >> 6, lastWord = (limit - 1) >> 6;
  if (blocks.markedFrom >= blocks.markedTo || lastWord + 1 < blocks.markedFrom ||
      firstWord > blocks.markedTo) {
    blocks.markedFrom = blocks.markedTo = firstWord;
  }
  const std::uint8_t* b = blocks.bytes.get();
  if (firstWord < blocks.markedFrom) {
    MarkStops(b, firstWord, blocks.markedFrom, blocks.stopBits.data(), blocks.nulBits.data(),
              blocks.lineEnd);
    blocks.markedFrom = firstWord;
  }
  if (lastWord >= blocks.markedTo) {
    MarkStops(b, blocks.markedTo, lastWord + 1, blocks.stopBits.data(), blocks.nulBits.data(),
              blocks.lineEnd);
    blocks.markedTo = lastWord + 1;
  }
  const int follower = LineEndFollower(blocks.lineEnd);
#if defined(REBILL_WIDE_LINE_STOPS)
  static const bool fast = __builtin_cpu_supports("popcnt");
  if (fast)
    return VisitMarkedLinesFast(b, base, blocks.stopBits.data(), limit, follower, at, visit);
#endif
  return VisitMarkedLinesOf(b, base, blocks.stopBits.data(), limit, follower, at, visit, BitCount);
}

}  // namespace

void BillReader::ResetLines() {
  if (!blocks_) return;
  blocks_->cacheFirst = 0;
  blocks_->cacheCount = 0;
  blocks_->cacheNext = {0, 0};
  blocks_->lineOffsets.assign(1, first_.offset);
  blocks_->stride = FirstStride;
  hint_ = {0, 0};
}

void BillReader::FillLines(std::int64_t line) {
  Blocks& blocks = *blocks_;
  const std::int64_t billFirst = first_.line;
  // Line BillEnd, when known: its offset is checked on the way.
  const std::int64_t billEnd = endKnown_ ? end_.line : std::numeric_limits<std::int64_t>::max();
  // Lines up to the furthest read, or while the end is not known, those known
  // to be in the bill. For a line of the bill, no line past the bill's last:
  // the line after it may be a line of gigabytes, which the view never shows.
  const std::int64_t readable = !endKnown_          ? known_.line - 1
                                : line < end_.line ? end_.line - 1
                                                   : nextLine_ - 1;
  const std::int64_t from = std::max(billFirst, line - CacheLead);
  const std::int64_t last = std::min(readable, from + CacheLines - 1);
  std::size_t known = std::min(static_cast<std::size_t>((from - billFirst) / blocks.stride),
                               blocks.lineOffsets.size() - 1);
  LinePosition start{blocks.lineOffsets[known],
                     billFirst + static_cast<std::int64_t>(known) * blocks.stride};
  // Reading on (printing, scrolling down) goes on from the lines cached last,
  // the view of a line found from a line near it. The line right after the
  // cache keeps the cache's last lines, moved to its front, as the ones before
  // it: the walk goes on after them, so that reading a bill line by line walks
  // each line once.
  std::int64_t carried = 0;  // lines already in the cache, from `from` on
  if (line == blocks.cacheFirst + blocks.cacheCount && blocks.cacheNext.line == line &&
      from >= blocks.cacheFirst && from < line) {
    carried = line - from;
    std::copy(blocks.cache.begin() + (from - blocks.cacheFirst),
              blocks.cache.begin() + (line - blocks.cacheFirst), blocks.cache.begin());
    start = blocks.cacheNext;
  } else if (blocks.cacheNext.line > start.line && blocks.cacheNext.line <= from) {
    start = blocks.cacheNext;
  }
  if (hint_.line > start.line && hint_.line <= from) start = hint_;
  // Lines nearer the bill's end than where a walk could start are found back
  // from line BillEnd when the block read last holds the lines between.
  LinePosition back;
  if (endKnown_ && from - start.line > billEnd - from &&
      LineStartBefore(blocks, start.offset, end_, from, back)) {
    start = back;
  }
  blocks.cacheFirst = from;
  blocks.cacheCount = carried;
  blocks.cacheNext = {0, 0};
  // The line whose offset is kept next.
  auto nextKept = [&] {
    return billFirst + static_cast<std::int64_t>(blocks.lineOffsets.size()) * blocks.stride;
  };
  std::int64_t kept = nextKept();
  // The lines before the first one wanted are passed at once, all but those
  // whose offset is kept next and line BillEnd, whose offset is checked.
  auto mustSee = [&](std::int64_t after) {
    std::int64_t seen = from;
    if (kept >= after) seen = std::min(seen, kept);
    if (billEnd >= after) seen = std::min(seen, billEnd);
    return seen;
  };
  auto visit = [&](const WalkLine& l) {
    // Every stride-th line's offset, as far as the walks have gone.
    if (l.line == kept) {
      if (blocks.lineOffsets.size() == MaxLineOffsets) {
        for (std::size_t i = 0; i < MaxLineOffsets / 2; ++i)
          blocks.lineOffsets[i] = blocks.lineOffsets[2 * i];
        blocks.lineOffsets.resize(MaxLineOffsets / 2);
        blocks.stride *= 2;
      }
      blocks.lineOffsets.push_back(l.offset);
      kept = nextKept();
    }
    if (l.line == billEnd && l.offset != end_.offset) return false;
    if (l.line >= from) {
      CopyColumns(blocks.cache[static_cast<std::size_t>(l.line - from)].data(), l.head, l.length);
      ++blocks.cacheCount;
      blocks.cacheNext = {l.next, l.line + 1};
    }
    return l.line < last;
  };
  // Lines a few before the first one wanted on are taken straight from the
  // block while it shows them; a walk goes on from where that ends.
  bool reached = from - start.line <= CacheLead && VisitMarkedLines(blocks, start, visit);
  if (!reached) {
    LineWalker walker(BillingFile, blocks, start);
    walker.passUntil = mustSee(start.line);
    reached = walker.Walk([&](const WalkLine& l) {
      const bool more = visit(l);
      walker.passUntil = mustSee(l.line + 1);
      return more;
    });
  }
  if (!reached || blocks.cacheFirst + blocks.cacheCount - 1 != last) {
    blocks.cacheCount = 0;
    blocks.cacheNext = {0, 0};
    IoCheck(FailRead(BillingFile, "the file changed while open"));
  }
}

const std::uint8_t* BillReader::BufferLine(std::int64_t line) {
  if (!blocks_) blocks_ = std::make_unique<Blocks>();
  Blocks& blocks = *blocks_;
  if (line < 1 || AtFirstLine || line < first_.line) return blocks.nulLine.data();
  // A line not known to be in the bill may lie past the lines read so far.
  if ((endKnown_ || line >= known_.line) && line >= NextLine()) return blocks.nulLine.data();
  if (line < blocks.cacheFirst || line >= blocks.cacheFirst + blocks.cacheCount) FillLines(line);
  return blocks.cache[static_cast<std::size_t>(line - blocks.cacheFirst)].data();
}

const std::uint8_t* BillReader::FirstLineColumns() {
  if (!blocks_ || AtFirstLine) return BufferLine(first_.line);
  Blocks& blocks = *blocks_;
  // The line's first 80 bytes and the byte after them lie in the block, or
  // its line end does: then no walk is needed.
  const std::uint64_t base = blocks.blockOffset;
  if (first_.offset < base || first_.offset >= base + blocks.blockLength)
    return BufferLine(first_.line);
  const std::uint8_t* head = blocks.bytes.get() + (first_.offset - base);
  const std::size_t room = static_cast<std::size_t>(base + blocks.blockLength - first_.offset);
  const std::size_t length =
      LineLength(head, std::min<std::size_t>(room, PageColumns), blocks.lineEnd);
  if (length == room && room <= PageColumns) return BufferLine(first_.line);
  CopyColumns(blocks.firstLine.data(), head, length);
  return blocks.firstLine.data();
}

bool BillReader::VisitBillLines(LineRunVisit visit) {
  if (AtFirstLine) return true;
  if (!blocks_) blocks_ = std::make_unique<Blocks>();
  EnsureEnd();
  Blocks& blocks = *blocks_;
  const LinePosition end = end_;
  // The lines the block holds whole go in runs; the line after them, which
  // the block cuts or does not hold, is walked, reading the block it lies
  // in (a line longer than a block goes from the head the walk keeps of
  // it), and the lines after it are again the block's, up to line BillEnd,
  // which must stand where it was found.
  LinePosition at = first_;
  for (;;) {
    if (!VisitLinesInBlock(blocks, at, end, visit)) return false;
    if (at.line >= end.line) break;
    bool stopped = false, walked = false;
    LineWalker walker(BillingFile, blocks, at);
    static_cast<void>(walker.Walk([&](const WalkLine& l) {
      if (l.line == end.line) return false;
      const std::uint32_t start = 0;
      const auto kept = static_cast<std::uint32_t>(std::min<std::uint64_t>(l.length, HeadLength));
      stopped = !visit(LineRun{l.head, &start, &kept, 1});
      at = {l.next, l.line + 1};
      walked = true;
      return false;
    }));
    if (stopped) return false;
    if (!walked) break;
  }
  if (at.line != end.line || at.offset != end.offset) {
    IoCheck(FailRead(BillingFile, "the file changed while open"));
  }
  return true;
}

std::uint8_t BillReader::PageBuffer(int column, std::int64_t line) {
  if (column < 1 || column > PageColumns) return 0;
  return BufferLine(line)[column - 1];
}
