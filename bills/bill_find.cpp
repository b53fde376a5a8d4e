// Finding a bill: the search for a text (F3, Shift-F3, --find), the list
// of the bills (--list), the last bill (End) and the count of the bills
// (F1). Positions are file offsets and 1-based line numbers.
//
// FindText and FindBillOnward search each block, not its lines
// (ScanForTexts); the bill found is then walked to its end. FindText
// searches from the next bill to the file's end, then from the first bill
// through the current one; backwards, the bills before the current one,
// then those after it, keeping the last bill found in each, and the current
// one last. ListBillsOnward runs the same scan for the marker lines alone:
// each one ends the bill before it, which is listed then, with its first
// line's columns taken as its own marker line went by. ReadLastBill counts
// the CRs from the current bill to the file's end (or its first 26) with a
// few threads, and finds the last marker line back from the file's last
// line as ReadPreviousBill does; CountBills walks the whole file counting
// marker lines, passing lines without a NUL by their masks. A stopped
// search changes nothing, as the new bill is only set once it is known whole.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "bills/bill_reader.h"
#include "bills/line_walker.h"
#include "bills/text_marks.h"
#include "bills/text_scan.h"
#include "platform/console.h"
#include "platform/line_stops.h"
#include "platform/runtime.h"

FindOutcome BillReader::FindText(std::string_view text, std::int64_t& foundLine,
                                 const std::function<bool(int percent)>& progress, bool backwards) {
  foundLine = 0;
  // Nothing longer than the 80 columns can stand in them.
  if (text.empty() || text.size() > static_cast<std::size_t>(PageColumns))
    return FindOutcome::NotFound;
  if (!blocks_) blocks_ = std::make_unique<Blocks>();
  // The bills after the current one begin where a fresh read puts them.
  FollowGrowth();
  const std::vector<Pattern> patterns = SearchPatterns({std::string(text)});
  if (patterns.empty()) return FindOutcome::NotFound;
  Blocks& blocks = *blocks_;
  EnsureEnd();
  const std::uint64_t length = CheckedLength(BillingFile);
  // Forwards: from the next bill to the file's end, then from the first bill
  // through the current one. Backwards: from the first bill up to the
  // current one, then from the next bill to the file's end, then the current
  // one. Either way the whole file, the current bill last.
  const std::uint64_t ahead = length > end_.offset ? length - end_.offset : 0;
  const std::uint64_t total = ahead + end_.offset;
  std::uint64_t done = 0;  // bytes of the earlier parts
  std::uint64_t partStart = backwards ? 0 : end_.offset;
  auto report = [&](std::uint64_t offset) {
    if (!progress) return true;
    std::uint64_t searched = done + (offset > partStart ? offset - partStart : 0);
    int percent =
        total == 0 ? 100 : static_cast<int>(std::min<std::uint64_t>(100, searched * 100 / total));
    return progress(percent);
  };

  // The bill found, the line in it, and where the bill ends.
  struct Match {
    LinePosition bill;
    std::int64_t line = 0;
    LinePosition near;  // a line a block or two before it
    LinePosition end;
    std::uint64_t after = 0;
    bool toFileEnd = false;
  };
  // One part: its first line starts a bill; stops at limit (an offset) or the
  // file's end. Once the text is found, the bill's end is walked to.
  auto searchPart = [&](LinePosition from, std::uint64_t limit, Match& match) {
    const TextScan scan = ScanForTexts(BillingFile, blocks, from, limit, patterns, report);
    if (scan.end == TextScan::End::Stopped) return FindOutcome::Stopped;
    if (scan.end != TextScan::End::Found) return FindOutcome::NotFound;
    const BillEnding ending = EndOfBillFound(scan.hit, report);
    if (ending.stopped) return FindOutcome::Stopped;
    if (!ending.found) return FindOutcome::NotFound;
    match.bill = scan.bill;
    match.line = scan.hit.line;
    match.near = scan.hit;
    match.end = ending.last;
    match.after = ending.after;
    match.toFileEnd = ending.toFileEnd;
    return FindOutcome::Found;
  };

  // The last bill of a part that holds the text: each bill found, the
  // search goes on from the bill after it.
  auto searchPartToLast = [&](LinePosition from, std::uint64_t limit, Match& found) {
    FindOutcome result = FindOutcome::NotFound;
    for (;;) {
      Match next;
      const FindOutcome outcome = searchPart(from, limit, next);
      if (outcome == FindOutcome::Stopped) return outcome;
      if (outcome == FindOutcome::NotFound) return result;
      found = next;
      result = FindOutcome::Found;
      if (next.toFileEnd || next.end.offset >= limit || next.end.offset <= from.offset)
        return result;
      from = next.end;
    }
  };

  Match match;
  FindOutcome outcome = FindOutcome::NotFound;
  if (!backwards) {
    outcome = searchPart(end_, ~std::uint64_t{0}, match);
    if (outcome == FindOutcome::NotFound) {
      done = ahead;
      partStart = 0;
      match = Match{};
      outcome = searchPart(LinePosition{}, end_.offset, match);
    }
  } else {
    if (first_.offset > 0) outcome = searchPartToLast(LinePosition{}, first_.offset, match);
    if (outcome == FindOutcome::NotFound) {
      done = first_.offset;
      partStart = end_.offset;
      match = Match{};
      outcome = searchPartToLast(end_, ~std::uint64_t{0}, match);
    }
    if (outcome == FindOutcome::NotFound) {
      done = first_.offset + ahead;
      partStart = first_.offset;
      match = Match{};
      outcome = searchPart(first_, end_.offset, match);
    }
  }
  if (outcome != FindOutcome::Found) return outcome;
  SetBill(match.bill, match.end, match.after, match.toFileEnd);
  // The view starts near the line found: its lines are walked from there.
  hint_ = match.near;
  foundLine = match.line;
  return FindOutcome::Found;
}

BillReader::BillEnding BillReader::EndOfBillFound(
    LinePosition hit, const std::function<bool(std::uint64_t)>& beforeBlock) {
  // The bill runs on to the line before the next marker line; the file's
  // last line belongs to no bill, and a text there is not found.
  BillEnding ending;
  const Ending walked = FindBillEnd(hit, hit.line, false, beforeBlock, &ending.stopped);
  if (ending.stopped) return ending;
  ending.found = !(walked.toFileEnd && walked.last.offset == hit.offset);
  ending.last = walked.last;
  ending.after = walked.after;
  ending.toFileEnd = walked.toFileEnd;
  return ending;
}

bool BillReader::FindBillOnward(const std::vector<std::string>& texts, bool fromCurrent,
                                std::int64_t& passed) {
  if (AtFirstLine || !blocks_) return false;
  const std::vector<Pattern> patterns = SearchPatterns(texts);
  if (patterns.empty()) return false;
  FollowGrowth();
  EnsureEnd();
  // From the next bill: its first line is line BillEnd.
  const LinePosition from = fromCurrent ? first_ : end_;
  const TextScan scan = ScanForTexts(BillingFile, *blocks_, from, ~std::uint64_t{0}, patterns, {});
  if (scan.end != TextScan::End::Found) return false;
  const BillEnding ending = EndOfBillFound(scan.hit, {});
  if (!ending.found) return false;
  SetBill(scan.bill, ending.last, ending.after, ending.toFileEnd);
  hint_ = scan.hit;
  passed = scan.markers + (fromCurrent ? 0 : 1);
  return true;
}

std::int64_t BillReader::ListBillsOnward(const ListedBill& list) {
  if (EscPressed || AtEnd()) return 0;
  // The bill AtEnd found: where ReadNextBill would begin it.
  const LinePosition start = AtFirstLine ? LinePosition{} : end_;
  Blocks& blocks = *blocks_;
  // Its first line's columns, from the block when it holds them.
  BufferLineBytes columns;
  {
    std::uint8_t bytes[PageColumns + 16];
    const std::uint8_t* head = bytes;
    std::size_t size = PageColumns;
    if (start.offset >= blocks.blockOffset &&
        start.offset + PageColumns <= blocks.blockOffset + blocks.blockLength) {
      head = blocks.bytes.get() + (start.offset - blocks.blockOffset);
    } else {
      size = CheckedRead(BillingFile, start.offset, bytes, PageColumns, blocks.known);
      std::memset(bytes + size, 0, sizeof bytes - size);
    }
    CopyColumns(columns.data(), head, LineLength(head, size));
  }
  // Each marker line the scan meets ends the bill before it, which is then
  // whole; the last bill, which runs to the file's end, is never listed here.
  LinePosition first = start, last{0, 0};
  std::int64_t listed = 0;
  const MarkerSeen ended = [&](LinePosition marker, const std::uint8_t* head, std::size_t room) {
    if (!list(columns.data(), marker.line - first.line, first.offset)) return false;
    ++listed;
    last = first;
    first = marker;
    CopyColumns(columns.data(), head, LineLength(head, std::min<std::size_t>(room, PageColumns)));
    return true;
  };
  ScanForTexts(BillingFile, blocks, start, ~std::uint64_t{0}, {}, {}, ended);
  if (listed == 0) return 0;
  // The last bill listed ends at the marker line after it, whose own end the
  // next bill's lines begin after.
  std::uint64_t after = 0;
  LineWalker walker(BillingFile, blocks, first);
  if (!walker.Walk([&](const WalkLine& l) {
        after = l.next;
        return false;
      })) {
    after = walker.FileEnd();
  }
  AtFirstLine = false;
  SetBill(last, first, after, false);
  return listed;
}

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
    LookForBreakKey();
    return !progress || progress(percent);
  });
  IoCheck(IoResultOf(BillingFile));
  if (!counted) return false;
  Blocks& blocks = *blocks_;
  blocks.known = std::max(blocks.known, count.end);
  // The file's last line, which belongs to no bill: after the last line end
  // before its last byte (a CR there, with an LF after it, ends that line).
  std::uint64_t lastStart = first_.offset;
  std::int64_t lastEnds = static_cast<std::int64_t>(count.lineEnds);
  {
    std::uint64_t high = count.end;
    std::uint8_t tail[2] = {0, 0};
    const std::uint64_t tailFrom = high >= 2 ? high - 2 : 0;
    const std::size_t got = CheckedRead(BillingFile, tailFrom, tail,
                                        static_cast<std::size_t>(high - tailFrom), blocks.known);
    if (got > 0 && tail[got - 1] == LineFeed && got == 2 && tail[0] == CarriageReturn) high -= 1;
    if (high > first_.offset) {
      std::uint8_t last = 0;
      CheckedRead(BillingFile, high - 1, &last, 1, blocks.known);
      // The line's own CR is the one line end after its start.
      if (last == CarriageReturn) {
        --high;
        --lastEnds;
      }
    }
    // Back to the CR before: the line starts after it (and an LF after it).
    std::uint8_t* b = blocks.bytes.get();
    blocks.blockLength = 0;
    blocks.markedFrom = blocks.markedTo = 0;
    while (high > first_.offset) {
      LookForBreakKey();
      const std::uint64_t from =
          high - first_.offset > BlockSize ? high - BlockSize : first_.offset;
      const std::size_t size = static_cast<std::size_t>(high - from);
      if (CheckedRead(BillingFile, from, b, size, blocks.known) != size)
        IoCheck(FailRead(BillingFile, "the file was cut short while open"));
      const void* cr = memrchr(b, CarriageReturn, size);
      if (cr != nullptr) {
        const std::size_t at = static_cast<std::size_t>(static_cast<const std::uint8_t*>(cr) - b);
        lastStart = from + at + 1;
        if (at + 1 < size && b[at + 1] == LineFeed) ++lastStart;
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
