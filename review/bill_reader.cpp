// The page buffer and the bill reader: the current bill, the moves from it
// to the next, the first and the one before, and the line cache through
// which the page buffer's lines are read. Positions are byte offsets into
// the billing file and 1-based line numbers of it (buffer line k is file
// line k).
//
// The reader keeps no bill text. The current bill is known by where its
// first line and line BillEnd start; the bill after it begins just after
// line BillEnd. Everything else is read from the file when needed, by one
// walker that goes forward through the lines a block at a time
// (line_walker.h):
// - ReadNextBill begins the bill at line BillEnd (or the file's first line)
//   and walks its first block; its end, the next marker line, is walked to
//   only when something needs it (BillEnd, the next bill, a line past those
//   walked), so that a bill's first page costs the same whatever its length;
//   a bill that ran to the file's end is walked on from its last line once
//   the file has grown (FollowGrowth), before anything looks past it, so
//   that the bills are those of a fresh read;
// - ReadPreviousBill reads the file backwards, a block at a time, from the
//   current bill's first line to the last marker line before it (a NUL in
//   column 1 or 2 of a line), and counts the CRs it passes, which gives
//   that line's number: nothing is walked forward (marker_scan.h);
// - the page buffer's lines come through a cache of 32 lines, filled by a
//   walk from where the last fill ended or from the nearest of a bounded set
//   of line offsets of the current bill (every stride-th line, the stride
//   doubling whenever the set is full), or for lines near the bill's end
//   from line BillEnd counted back through the block's marks; lines the
//   block holds and its marks show are taken from it without a walk.
// Finding a text, the list of the bills, the last bill and the count of
// bills are in bill_find.cpp.
//
// The long reads look for Ctrl-C before every block, and the stoppable ones
// (going back, finding) report their progress there; a stopped one changes
// nothing, as the new bill is only set once it is known whole.
#include "review/bill_reader.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "platform/console.h"
#include "platform/line_stops.h"
#include "platform/runtime.h"
#include "review/bit_count.h"
#include "review/line_walker.h"
#include "review/marker_scan.h"

BillReader Reader;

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
      if (next < endAt && b[next] == LineFeed) ++next;
      found = {base + next, target};
      return true;
    }
    if (w == lowAt >> 6) return false;
    word = stops[--w];
  }
}

// Hands visit the lines from at on, as a walk of every line would, for as
// long as the block read last holds them and its marks show their line ends
// (a CR with the byte after it in the block), without reading anything; at
// moves on past each line handed. True when visit returned false.
template <typename Visit>
bool VisitMarkedLines(const BillReader::Blocks& blocks, LinePosition& at, Visit&& visit) {
  const std::uint64_t base = blocks.blockOffset;
  const std::size_t n = blocks.blockLength;
  if (at.offset < base || at.offset >= base + n) return false;
  const std::uint8_t* b = blocks.bytes.get();
  const std::uint64_t* stops = blocks.stopBits.data();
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
    if (stop + 1 >= n || b[stop] != CarriageReturn) return false;
    const std::size_t next = stop + 1 + (b[stop + 1] == LineFeed ? 1 : 0);
    const bool more = visit(BlockLine(b, base, at.line, start, stop, next));
    at = {base + next, at.line + 1};
    if (!more) return true;
    start = next;
  }
}

}  // namespace

BillReader::BillReader() = default;
BillReader::~BillReader() = default;

void BillReader::Start(std::string_view name) {
  // OpenRead closes a file still open first. Its failure stays pending on
  // the file: the first read, or the caller's look at IoResultOf, meets it.
  BindName(BillingFile, name);
  static_cast<void>(OpenRead(BillingFile));
  if (!blocks_) blocks_ = std::make_unique<Blocks>();
  blocks_->known = 0;
  blocks_->blockLength = 0;
  blocks_->markedFrom = blocks_->markedTo = 0;
  TopLine = 0;
  AtFirstLine = true;
  ReadingBill = true;
  first_ = {};
  known_ = {};
  end_ = {};
  endKnown_ = false;
  after_ = 0;
  toFileEnd_ = false;
  nextLine_ = 1;
  ResetLines();
}

bool BillReader::AtEnd() {
  if (!blocks_) blocks_ = std::make_unique<Blocks>();
  EnsureEnd();
  // A bill that ran to the file's end goes on into what was appended since.
  FollowGrowth();
  const Blocks& blocks = *blocks_;
  // A byte after the bill in the block read last answers at once.
  if (after_ >= blocks.blockOffset && after_ < blocks.blockOffset + blocks.blockLength) {
    return blocks.bytes.get()[after_ - blocks.blockOffset] == EndOfFile;
  }
  return NoLineAt(BillingFile, blocks, after_);
}

bool BillReader::FollowGrowth() {
  if (!toFileEnd_ || AtFirstLine || !blocks_) return false;
  // after_ is where the file ended (a 26 there ends it for good).
  if (NoLineAt(BillingFile, *blocks_, after_)) return false;
  // Read on from the bill's last line, which may have grown itself (its
  // first two characters too, which make a marker line), to the next marker
  // line or the file's new end, as a fresh read of the file would.
  const bool fromFirst = end_.offset == first_.offset;
  const Ending ending = FindBillEnd(end_, fromFirst ? first_.line : -1, false);
  const bool moved = ending.last.line != end_.line;
  // The lines before line BillEnd are as they were; the cached ones may end
  // with the former last line, which may have grown.
  blocks_->cacheFirst = 0;
  blocks_->cacheCount = 0;
  blocks_->cacheNext = {0, 0};
  SetEnd(ending.last, ending.after, ending.toFileEnd);
  return moved;
}

void BillReader::ReadNextBill() {
  if (!ReadingBill || EscPressed) {
    ReadingBill = false;
    return;
  }
  FollowGrowth();
  EnsureEnd();
  const LinePosition first = AtFirstLine ? LinePosition{} : end_;
  AtFirstLine = false;
  BeginBill(first);
  ReadingBill = false;
}

std::int64_t BillReader::BillEnd() {
  EnsureEnd();
  return end_.line;
}

std::int64_t BillReader::NextLine() {
  EnsureEnd();
  return nextLine_;
}

bool BillReader::InBill(std::int64_t line) {
  if (AtFirstLine || line < first_.line) return false;
  if (!endKnown_ && line >= known_.line) ReadBillOn(line);
  return line < (endKnown_ ? end_.line : known_.line);
}

void BillReader::EnsureEnd() {
  if (!endKnown_ && !AtFirstLine) ReadBillOn(std::numeric_limits<std::int64_t>::max());
}

void BillReader::ReadBillOn(std::int64_t line) {
  // The walk goes on from the last line known, which may be the file's last
  // (then no bill's); it stops before a block once the line before the one
  // it reached, the last it passed, lies past line.
  bool stopped = false;
  std::function<bool(std::uint64_t)> beforeBlock;
  LinePosition passed = known_;
  const bool bounded = line != std::numeric_limits<std::int64_t>::max();
  const Ending ending = FindBillEnd(
      known_, first_.line, known_.offset == first_.offset,
      bounded
          ? std::function<bool(std::uint64_t)>([&](std::uint64_t) { return passed.line <= line; })
          : std::function<bool(std::uint64_t)>(),
      &stopped, &passed);
  if (stopped) {
    known_ = passed;
    return;
  }
  SetEnd(ending.last, ending.after, ending.toFileEnd);
}

bool BillReader::ReadPreviousBill(const std::function<bool(int percent)>& progress) {
  if (first_.offset == 0 || !blocks_) return false;
  Blocks& blocks = *blocks_;
  const LinePosition current = first_;
  // No marker line before it: the file's first line starts the first bill whatever it holds.
  const MarkerBack marker = FindMarkerBack(current.offset, 0, progress);
  if (marker.stopped) return false;
  const std::uint64_t start = marker.found ? marker.start : 0;
  const std::int64_t lineEnds = marker.lineEnds;
  // Its line number, from the lines counted; the first line starts the first
  // bill whatever it holds.
  const std::int64_t firstLine = current.line - lineEnds;
  if (firstLine < 1 || (start == 0 && firstLine != 1)) {
    IoCheck(FailRead(BillingFile, "the file changed while open"));
  }
  // The bill runs up to the current one; the lines after it begin after its
  // first line (read on to its end, which a line of gigabytes takes long to reach).
  std::uint64_t after = 0;
  LineWalker walker(BillingFile, blocks, current);
  const int reached = static_cast<int>((current.offset - start) * 100 / current.offset);
  if (progress) walker.beforeBlock = [&](std::uint64_t) { return progress(reached); };
  const bool ended = walker.Walk([&](const WalkLine& l) {
    after = l.next;
    return false;
  });
  if (walker.StoppedBeforeBlock()) return false;
  if (!ended) after = walker.FileEnd();
  SetBill({start, firstLine}, current, after, false);
  return true;
}

bool BillReader::ReadFirstBill() {
  if (AtFirstLine || first_.offset == 0) return false;
  BeginBill(LinePosition{});
  return true;
}

void BillReader::BeginBill(LinePosition first) {
  if (!blocks_) blocks_ = std::make_unique<Blocks>();
  // The bill runs from its first line to the line before the next marker
  // line; at the file's end, to the line before the file's last. Its first
  // block is read at once, which most often holds the end as well.
  first_ = first;
  known_ = first;
  endKnown_ = false;
  toFileEnd_ = false;
  ResetLines();
  ReadBillOn(first.line);
}

BillReader::Ending BillReader::FindBillEnd(LinePosition from, std::int64_t skip, bool keep,
                                           const std::function<bool(std::uint64_t)>& beforeBlock,
                                           bool* stoppedBefore, LinePosition* passed) {
  Ending ending;
  LineWalker walker(BillingFile, *blocks_, from, LineWalker::Lines::WithNul);
  if (keep) walker.keepFrom = from.offset;
  // What the walk's look before each block needs, reached through one
  // reference, so that the function holding it needs no memory of its own.
  struct Watch {
    const LineWalker& walker;
    LinePosition from;
    LinePosition* passed;
    const std::function<bool(std::uint64_t)>& beforeBlock;
  } watch{walker, from, passed, beforeBlock};
  if (beforeBlock) {
    walker.beforeBlock = [&watch](std::uint64_t offset) {
      if (watch.passed != nullptr) {
        const LinePosition last = watch.walker.LastLine();
        *watch.passed = last.line >= watch.from.line ? last : watch.from;
      }
      return watch.beforeBlock(offset);
    };
  }
  const bool stopped = walker.Walk([&](const WalkLine& l) {
    if (l.line == skip || !l.marker) return true;
    ending.last = {l.offset, l.line};
    ending.after = l.next;
    return false;
  });
  if (stoppedBefore != nullptr) *stoppedBefore = walker.StoppedBeforeBlock();
  if (walker.StoppedBeforeBlock()) return ending;
  ending.toFileEnd = !stopped;
  if (!stopped) {
    ending.last = walker.LastLine();
    ending.after = walker.FileEnd();
    if (ending.last.line < from.line) {
      IoCheck(FailRead(BillingFile, "the file was cut short while open"));
    }
  }
  return ending;
}

void BillReader::SetBill(LinePosition first, LinePosition end, std::uint64_t after,
                         bool toFileEnd) {
  first_ = first;
  known_ = first;
  ResetLines();
  SetEnd(end, after, toFileEnd);
}

void BillReader::SetEnd(LinePosition end, std::uint64_t after, bool toFileEnd) {
  endKnown_ = true;
  end_ = end;
  known_ = end;
  after_ = after;
  toFileEnd_ = toFileEnd;
  nextLine_ = std::max(nextLine_, end.line + 1);
  ReadLineText(end_);
}

BillReader::Place BillReader::CurrentPlace() const {
  Place place;
  place.first = first_;
  place.known = known_;
  place.end = end_;
  place.endKnown = endKnown_;
  place.after = after_;
  place.toFileEnd = toFileEnd_;
  place.nextLine = nextLine_;
  place.topLine = TopLine;
  place.atFirstLine = AtFirstLine;
  place.lineText = LineText;
  return place;
}

void BillReader::ReturnTo(const Place& place) {
  first_ = place.first;
  known_ = place.known;
  end_ = place.end;
  endKnown_ = place.endKnown;
  after_ = place.after;
  toFileEnd_ = place.toFileEnd;
  nextLine_ = place.nextLine;
  TopLine = place.topLine;
  AtFirstLine = place.atFirstLine;
  LineText = place.lineText;
  ResetLines();
}

void BillReader::ReadLineText(LinePosition line) {
  // Up to 255 bytes of the line, from the block in the buffer when it holds them.
  Blocks& blocks = *blocks_;
  const std::uint8_t* head = nullptr;
  std::size_t size = 0;
  std::uint8_t bytes[HeadLength + 16];  // room for LineLength's last load
  if (line.offset >= blocks.blockOffset &&
      line.offset + HeadLength <= blocks.blockOffset + blocks.blockLength) {
    head = blocks.bytes.get() + (line.offset - blocks.blockOffset);
    size = HeadLength;
  } else {
    size = CheckedRead(BillingFile, line.offset, bytes, HeadLength, blocks.known);
    std::memset(bytes + size, 0, sizeof bytes - size);
    head = bytes;
  }
  const std::size_t length = LineLength(head, size);
  LineText.clear();
  LineText.append({reinterpret_cast<const char*>(head), length});
  PadLine();
}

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
  // Lines up to the furthest read, or while the end is not known, those known to be in the bill.
  const std::int64_t readable = endKnown_ ? nextLine_ - 1 : known_.line - 1;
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
  const std::size_t length = LineLength(head, std::min<std::size_t>(room, PageColumns));
  if (length == room && room <= PageColumns) return BufferLine(first_.line);
  CopyColumns(blocks.firstLine.data(), head, length);
  return blocks.firstLine.data();
}

std::uint8_t BillReader::PageBuffer(int column, std::int64_t line) {
  if (column < 1 || column > PageColumns) return 0;
  return BufferLine(line)[column - 1];
}

void BillReader::PadLine() {
  // For a length L below 80, one space for every count from L to 85: 86 in all.
  static constexpr char Spaces[] =
      "                                                                                      ";
  static_assert(sizeof Spaces - 1 == 86);
  if (LineText.size() < 80) {
    LineText.append({Spaces, 86});
    LineText.truncate(86);
  }
}
