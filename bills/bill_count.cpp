// Counting through the file: the last bill (End) and the count of the bills
// (F1). Positions are file offsets and 1-based line numbers.
//
// ReadLastBill counts the line ends from the current bill to the file's end (or
// its first 26) with a few threads, and finds the last marker line back
// from the file's last line as ReadPreviousBill does; CountBills walks the
// whole file counting marker lines, passing lines without a NUL by their
// masks. Either, stopped, changes nothing.
#include <algorithm>
#include <cstring>

#include "bills/bill_reader.h"
#include "bills/line_walker.h"
#include "platform/runtime/runtime.h"
#include "platform/files/line_stops.h"

bool BillReader::ReadLastBill(const std::function<bool(int percent)>& progress) {
  if (AtFirstLine || !blocks_) return false;
  // A bill that ran to the file's end is read on first, as a fresh read would.
  FollowGrowth();
  if (endKnown_ && toFileEnd_) return false;
  // Where the file ends (its first 26 after the current bill's start, which
  // nothing before can hold, or its length) and how many lines lie between:
  // a count, not a walk. The last bill is then found back from there.
  LineEndCount count;
  const bool counted = CountLineEnds(BillingFile, first_.offset, count, [&](int percent) {
    LookForWayOut();
    return !progress || progress(percent);
  });
  IoCheck(IoResultOf(BillingFile));
  if (!counted) return false;
  Blocks& blocks = *blocks_;
  blocks.known = std::max(blocks.known, count.end);
  const std::uint8_t lineEnd = blocks.lineEnd;
  const int follower = LineEndFollower(lineEnd);
  // The file's last line, which belongs to no bill: after the last line end
  // before its last byte (a line end there, a CR with an LF after it
  // included, ends that line).
  std::uint64_t lastStart = first_.offset;
  std::int64_t lastEnds = static_cast<std::int64_t>(count.lineEnds);
  {
    std::uint64_t high = count.end;
    std::uint8_t tail[2] = {0, 0};
    const std::uint64_t tailFrom = high >= 2 ? high - 2 : 0;
    const std::size_t got = CheckedRead(BillingFile, tailFrom, tail,
                                        static_cast<std::size_t>(high - tailFrom), blocks.known);
    if (got == 2 && tail[1] == follower && tail[0] == lineEnd) high -= 1;
    if (high > first_.offset) {
      std::uint8_t last = 0;
      CheckedRead(BillingFile, high - 1, &last, 1, blocks.known);
      // The line's own line end is the one after its start.
      if (last == lineEnd) {
        --high;
        --lastEnds;
      }
    }
    // Back to the line end before: the line starts after it (and an LF after a CR).
    std::uint8_t* b = blocks.bytes.get();
    blocks.blockLength = 0;
    blocks.markedFrom = blocks.markedTo = 0;
    while (high > first_.offset) {
      LookForWayOut();
      const std::uint64_t from =
          high - first_.offset > BlockSize ? high - BlockSize : first_.offset;
      const std::size_t size = static_cast<std::size_t>(high - from);
      if (CheckedRead(BillingFile, from, b, size, blocks.known) != size)
        IoCheck(FailRead(BillingFile, "the file was cut short while open"));
      const void* cr = memrchr(b, lineEnd, size);
      if (cr != nullptr) {
        const std::size_t at = static_cast<std::size_t>(static_cast<const std::uint8_t*>(cr) - b);
        lastStart = from + at + 1;
        if (at + 1 < size && b[at + 1] == follower) ++lastStart;
        break;
      }
      high = from;
    }
  }
  if (lastStart <= first_.offset) return false;
  const LinePosition lastLine{lastStart, first_.line + lastEnds};
  // The last marker line after the current bill's first line and before the last line.
  const MarkerBack marker = FindMarkerBack(lastStart, first_.offset + 1, {});
  if (!marker.found) return false;
  SetBill({marker.start, lastLine.line - marker.lineEnds}, lastLine, count.end, true);
  return true;
}

bool BillReader::CountBills(std::int64_t& number, std::int64_t& total,
                            const std::function<bool(int percent)>& progress) {
  if (!blocks_) blocks_ = std::make_unique<Blocks>();
  FollowGrowth();
  const std::uint64_t length = CheckedLength(BillingFile);
  // A bill starts at the file's first line and at every marker line after
  // it, but for the file's last line.
  std::int64_t starts = 0, upToCurrent = 0;
  std::uint64_t lastStart = 0;
  LineWalker walker(BillingFile, *blocks_, LinePosition{}, LineWalker::Lines::WithNul);
  if (progress) {
    walker.beforeBlock = [&](std::uint64_t offset) {
      return progress(length == 0
                          ? 100
                          : static_cast<int>(std::min<std::uint64_t>(100, offset * 100 / length)));
    };
  }
  walker.Walk([&](const WalkLine& l) {
    if (l.marker && l.line != 1) {
      ++starts;
      if (l.offset <= first_.offset) ++upToCurrent;
      lastStart = l.offset;
    }
    return true;
  });
  if (walker.StoppedBeforeBlock()) return false;
  // The first line, which the walk hands over only when it holds a NUL.
  if (walker.LastLine().line >= 1) {
    ++starts;
    ++upToCurrent;
  }
  if (starts > 0 && lastStart == walker.LastLine().offset) {
    --starts;
    if (lastStart <= first_.offset) --upToCurrent;
  }
  number = upToCurrent;
  total = starts;
  return true;
}
