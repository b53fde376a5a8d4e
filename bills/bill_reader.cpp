// The bill reader: the current bill and the moves from it to the next, the
// first and the one before. Positions are byte offsets into the billing file
// and 1-based line numbers of it (buffer line k is file line k).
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
//   column 1 or 2 of a line), and counts the line ends it passes, which gives
//   that line's number: nothing is walked forward (marker_scan.h).
// The page buffer's lines are in page_buffer.cpp, finding a text in
// bill_find.cpp, the list of the bills in bill_list.cpp, the last bill and
// the count of bills in bill_count.cpp.
//
// The long reads look for Ctrl-C before every block, and the stoppable ones
// (going back, finding) report their progress there; a stopped one changes
// nothing, as the new bill is only set once it is known whole.
#include "bills/bill_reader.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

#include "bills/line_walker.h"
#include "bills/marker_scan.h"
#include "platform/files/line_stops.h"

BillReader::BillReader() = default;
BillReader::~BillReader() = default;

void BillReader::StopWhen(std::function<bool()> stop) { stop_ = std::move(stop); }

bool BillReader::StopAsked() const { return stop_ && stop_(); }

void BillReader::Start(std::string_view name) {
  // OpenRead closes a file still open first. Its failure stays pending on
  // the file: the first read, or the caller's look at IoResultOf, meets it.
  BindName(BillingFile, name);
  static_cast<void>(OpenRead(BillingFile));
  if (!blocks_) blocks_ = std::make_unique<Blocks>();
  // How the file's lines end is decided once, from its first line end.
  blocks_->lineEnd = LineEndOf(BillingFile);
  blocks_->known = 0;
  blocks_->blockLength = 0;
  blocks_->markedFrom = blocks_->markedTo = 0;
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
  const Ending ending = FindBillEnd(end_, fromFirst ? first_.line : -1, ~std::uint64_t{0});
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
  if (!ReadingBill || StopAsked()) {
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
  // it reached, the last it passed, lies past line. A line the block cut is
  // read again with the bill's start, when near, however far the walk had
  // gone before: the bill then lies in one block, for its first page and
  // for the walk through its lines.
  bool stopped = false;
  std::function<bool(std::uint64_t)> beforeBlock;
  LinePosition passed = known_;
  const bool bounded = line != std::numeric_limits<std::int64_t>::max();
  const Ending ending = FindBillEnd(
      known_, first_.line, first_.offset,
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

BillReader::Ending BillReader::FindBillEnd(LinePosition from, std::int64_t skip,
                                           std::uint64_t keepFrom,
                                           const std::function<bool(std::uint64_t)>& beforeBlock,
                                           bool* stoppedBefore, LinePosition* passed) {
  Ending ending;
  LineWalker walker(BillingFile, *blocks_, from, LineWalker::Lines::WithNul);
  walker.keepFrom = keepFrom;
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
  const std::size_t length = LineLength(head, size, blocks.lineEnd);
  LineText.clear();
  LineText.append({reinterpret_cast<const char*>(head), length});
  PadLine();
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
